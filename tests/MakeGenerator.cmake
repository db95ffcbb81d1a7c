# Configures an empty folder with the Unix Makefiles generator and builds the dialog layout headers there: the
# first step of a plain build that Ninja alone would get through (it makes an output's folder, Make does not).
# cmake -D SOURCE=<checkout> -D BINARY=<empty folder to use> -D CXX=<compiler> -P this.

file(REMOVE_RECURSE ${BINARY})
execute_process(
    COMMAND ${CMAKE_COMMAND} -S ${SOURCE} -B ${BINARY} -G "Unix Makefiles" -DCMAKE_CXX_COMPILER=${CXX}
        -DKVN_BENCH=OFF
    RESULT_VARIABLE configured)
if(NOT configured EQUAL 0)
    message(FATAL_ERROR "Configuring with Unix Makefiles failed (${configured})")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} --build ${BINARY} --target kvn_app_ui RESULT_VARIABLE built)
if(NOT built EQUAL 0)
    message(FATAL_ERROR "Building the layout headers with Make failed (${built})")
endif()
file(GLOB forms ${SOURCE}/app/*.ui ${SOURCE}/dialogs/*.ui)
foreach(form IN LISTS forms)
    get_filename_component(name ${form} NAME_WLE)
    if(NOT EXISTS ${BINARY}/kvn_app_ui/ui_${name}.h)
        message(FATAL_ERROR "ui_${name}.h was not generated")
    endif()
endforeach()
file(REMOVE_RECURSE ${BINARY})
