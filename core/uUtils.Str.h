#pragma once
// String and stream helpers under the cipher: length-prefixed UTF-8, hexadecimal text.

#include "platform/Streams.h"

#include <QString>

#include <cstdint>

// 4-byte little-endian byte count, then the UTF-8 bytes, at the stream's position.
bool StrToStream(const QString& text, TStream& stream);
// One length-prefixed string at the stream's position; empty when the count can't be satisfied.
QString StreamToStr(TStream& stream);
// The whole stream as uppercase hexadecimal; the position is kept.
QString StreamToHex(TStream& stream);
// The bytes the text spells, from position 0, up to the first pair that is not hexadecimal.
// The stream ends after the last byte written.
bool HexToStream(const QString& hex, TStream& stream);
// The file starts with EF BB BF; a missing or short file gives False.
bool FileHasUtf8Bom(const QString& fileName);
// Digits grouped by three with a blank: 1234567 -> "1 234 567".
QString FormatThousands(uint32_t value);

void WriteUInt32LE(TStream& stream, uint32_t value);
// Raises EStreamError when fewer than four bytes remain.
uint32_t ReadUInt32LE(TStream& stream);
