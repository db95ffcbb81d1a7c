// The program body: paths and identity first, the desktop-entry switches, then the main window and its loop.
#include "app/uClient.h"

int main(int argc, char** argv) {
    return ClientMain(argc, argv);
}
