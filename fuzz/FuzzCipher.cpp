// The decipher routines: any text or stream gives a result or a clear failure, never more bytes than the cipher
// carries; whatever is enciphered deciphers back to itself.
#include "fuzz/FuzzTargets.h"

#include "core/uProcs.h"
#include "core/uUtils.Str.h"
#include "model/uMsg.h"
#include "platform/DateTime.h"

#include <stdexcept>

namespace {

constexpr const char* T = "cipher";

struct TKeys {
    TAESExpandedKey256 Enc{};
    TAESExpandedKey256 Dec{};
    TKeys() { InitAESKeys(QByteArrayLiteral("fuzz pass phrase"), Enc, Dec); }
};

const TKeys& Keys() {
    static const TKeys keys;
    return keys;
}

} // namespace

int FuzzCipher(const uint8_t* AData, size_t ASize) {
    FuzzInit();
    const TKeys& k = Keys();
    const QByteArray bytes(reinterpret_cast<const char*>(AData), static_cast<qsizetype>(ASize));
    const QString text = QString::fromUtf8(bytes);

    // Texts: never raise, and a round trip gives the text back.
    (void)DecryptText(k.Dec, text);
    (void)DecryptTextRaw(k.Dec, text);
    (void)DecryptText(k.Dec, QString::fromLatin1(bytes.toHex()));
    FUZZ_CHECK(T, DecryptText(k.Dec, EncryptText(k.Enc, text)) == text);
    FUZZ_CHECK(T, DecryptTextRaw(k.Dec, EncryptTextRaw(k.Enc, text)) == text);

    // Streams: the plain text is never longer than the blocks carry.
    {
        TMemoryStream cipher(std::vector<uint8_t>(AData, AData + ASize));
        TMemoryStream plain;
        if (DecryptStreamSized(k.Dec, cipher, plain)) {
            FUZZ_CHECK(T, ASize >= 4 && plain.Size() <= static_cast<int64_t>(ASize) - 4);
            FUZZ_CHECK(T, plain.Position() == 0);
        }
    }
    {
        TMemoryStream source(std::vector<uint8_t>(AData, AData + ASize));
        TMemoryStream cipher;
        TMemoryStream plain;
        FUZZ_CHECK(T, EncryptStreamSized(k.Enc, source, cipher));
        FUZZ_CHECK(T, DecryptStreamSized(k.Dec, cipher, plain));
        FUZZ_CHECK(T, plain.Data() == source.Data());
    }

    // Hexadecimal cells: a clear error or the bytes; a round trip gives the bytes back.
    {
        QByteArray s = bytes;
        try {
            AESDecryptHex(k.Dec, s);
        } catch (const EConvertError&) {
        } catch (const EStreamError&) {
        } catch (const EAESError&) {
        }
        QByteArray hex = bytes.toHex().toUpper();
        try {
            AESDecryptHex(k.Dec, hex);
            FUZZ_CHECK(T, hex.size() <= std::max<qsizetype>(0, bytes.size() - 4));
        } catch (const EStreamError&) {
        } catch (const EAESError&) {
        }
    }
    // An empty text enciphers to its length alone, which is refused on the way back (a count of 0 means the whole
    // stream to the block cipher).
    if (!bytes.isEmpty()) {
        QByteArray s = bytes;
        AESEncryptToHex(k.Enc, s);
        AESDecryptHex(k.Dec, s);
        FUZZ_CHECK(T, s == bytes);
        s = bytes;
        AESEncryptShortStr(k.Enc, s);
        AESDecryptHex(k.Dec, s);
        FUZZ_CHECK(T, s == bytes);
    }
    return 0;
}
