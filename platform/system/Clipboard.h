#pragma once
// The clipboard in the platform's model: open it, empty it (which makes this program the owner of a new
// content), put blocks of bytes under numeric formats, read them, close it. Formats are CF_DIB (a packed
// DIB: information header, colour table or masks, rows) and the identifiers of registered names
// (RegisterClipboardFormat, Desktop.h); the registered name "PNG" stands for PNG files.
//
// On the main thread of a GUI application the content goes to the system clipboard as MIME data: CF_DIB
// as "image/bmp" (with the picture also offered as an image, so that other programs can take it in their
// own formats), "PNG" as "image/png", other registered names as
// application/x-qt-windows-mime;value="NAME". A picture another program put there as an image is
// offered as CF_DIB, and as "PNG" when it came without a DIB. Without a GUI application, or off its thread, an in-process store keeps the content, so that
// copy and paste within the program still work. (Qt's offscreen platform keeps its clipboard within the
// process too.)
//
// One opener at a time: OpenClipboard answers false while the clipboard is open.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/system/Desktop.h"

// Blocks larger than this are not taken from the system clipboard.
constexpr size_t MaxClipboardBlockSize = size_t(1) << 30;

bool OpenClipboard();
// False when the clipboard was not open. Content put since EmptyClipboard becomes the clipboard's.
bool CloseClipboard();
// Needs the clipboard open; the content is replaced by the (empty) one being built.
bool EmptyClipboard();
// Needs the clipboard open and emptied in this session; a format that cannot travel is refused. The
// block then belongs to the clipboard.
bool SetClipboardData(uint32_t Format, std::vector<uint8_t> Data);
// Needs the clipboard open. False when the format is not offered or its block is too large.
bool GetClipboardData(uint32_t Format, std::vector<uint8_t>& Data);
bool IsClipboardFormatAvailable(uint32_t Format);
// The formats offered, in offer order.
std::vector<uint32_t> EnumClipboardFormats();
// The MIME type a format travels under on the system clipboard; empty when it cannot travel.
std::string ClipboardFormatMimeType(uint32_t Format);
