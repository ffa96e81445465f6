/*
 * Guesses a content type by testing the start of a body against an ordered table of signatures.
 * Each row pairs a type with a test built from small helpers that compare bytes at an offset, read
 * a brand or a stored type name, or look for an HTML tag. The helpers check the body's length
 * before they read, so short and empty bodies simply fail to match. The scan stops at the first
 * row that accepts, which makes the order of the table part of the result.
 */
#include "assets/sniffer.hpp"

#include <algorithm>
#include <array>
#include <cstring>

namespace tolvara {
namespace {

using Bytes = std::span<const std::uint8_t>;

// True when `body` holds `magic` at `offset`; a body too short for the test never matches.
bool at(Bytes body, std::size_t offset, std::string_view magic) noexcept {
  // The size test must stay first: it short-circuits, so memcmp does not read past the body.
  // "WEBP" at offset 8 needs at least 12 bytes.
  return body.size() >= offset + magic.size() && std::memcmp(body.data() + offset, magic.data(), magic.size()) == 0;
}

// A plain literal is measured up to its first NUL, so a magic that contains a zero byte has to be
// passed as a string_view with an explicit length.
bool startsWith(Bytes body, std::string_view magic) noexcept { return at(body, 0, magic); }

// The result is a view into the body and lives only as long as those bytes. A range that does not
// fit gives an empty view, not a shortened one.
std::string_view textAt(Bytes body, std::size_t offset, std::size_t length) noexcept {
  if (body.size() < offset + length) return {};
  return {reinterpret_cast<const char*>(body.data() + offset), length};
}

// Does no bounds check of its own: the caller must know that offset + 4 bytes exist.
std::uint32_t littleEndian32(Bytes body, std::size_t offset) noexcept {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(body[offset + i]) << (8 * i);
  return v;
}

// The needle has to lie wholly within the first limit bytes. With a limit of 64, a four-byte
// needle is found at offset 60 but not at 61.
bool contains(Bytes body, std::size_t limit, std::string_view needle) noexcept {
  const auto head = body.first(std::min(limit, body.size()));
  return std::search(head.begin(), head.end(), needle.begin(), needle.end()) != head.end();
}

// The ISO base media "ftyp" box and its major brand.
bool ftypBrand(Bytes body, std::initializer_list<std::string_view> brands) noexcept {
  // The four bytes before "ftyp" are the box length and are not examined. The brand fills bytes 8
  // to 11; a body that ends earlier gives an empty brand, which equals none of the four-byte
  // brands in the table. Compatible brands further on are not consulted.
  if (!at(body, 4, "ftyp")) return false;
  const std::string_view brand = textAt(body, 8, 4);
  return std::find(brands.begin(), brands.end(), brand) != brands.end();
}

// A zip archive whose first member is an uncompressed "mimetype" file (EPUB, OpenDocument).
std::string_view zipMimetype(Bytes body) noexcept {
  // These offsets are fields of the zip local file header: the name length at 26, which must be 8,
  // and the name itself at 30.
  if (!startsWith(body, "PK\x03\x04") || !at(body, 26, std::string_view("\x08\x00", 2)) || !at(body, 30, "mimetype")) {
    return {};
  }
  // The match at 30 has already shown that 38 bytes exist, so reading bytes 18 to 21 is within
  // bounds.
  const std::uint32_t size = littleEndian32(body, 18);
  // Empty and overlong entries are turned away; the cap also keeps the offset sum in textAt small.
  if (size == 0 || size > 100) return {};
  // The content is read from 38, right after the eight-byte name. For "application/epub+zip" the
  // size is 20, so bytes 38 to 57 are compared; a body cut off before that gives an empty view,
  // which matches no row.
  return textAt(body, 38, size);
}

bool isWhitespace(std::uint8_t b) noexcept { return b == 0x09 || b == 0x0A || b == 0x0C || b == 0x0D || b == 0x20; }

std::size_t skipWhitespace(Bytes body) noexcept {
  std::size_t i = 0;
  while (i < body.size() && isWhitespace(body[i])) ++i;
  // For a body of nothing but whitespace this is body.size(), so callers have to test the length
  // again before they read there.
  return i;
}

bool htmlOpening(Bytes body) noexcept {
  static constexpr std::array<std::string_view, 17> openings = {
      "<!DOCTYPE HTML", "<HTML",  "<HEAD", "<SCRIPT", "<IFRAME", "<H1", "<DIV", "<FONT", "<TABLE", "<A",
      "<STYLE",         "<TITLE", "<B",    "<BODY",   "<BR",     "<P",  "<!--"};
  const std::size_t start = skipWhitespace(body);
  for (const std::string_view opening : openings) {
    // The comparison is <= because the byte after the tag is read below; a body that is exactly
    // "<html" therefore does not match.
    if (body.size() <= start + opening.size()) continue;  // needs the byte after it
    bool same = true;
    for (std::size_t k = 0; k < opening.size() && same; ++k) {
      std::uint8_t b = body[start + k];
      // Only the body's byte is folded to upper case, so entries in the openings table must be
      // written in upper case.
      if (b >= 'a' && b <= 'z') b = static_cast<std::uint8_t>(b - 'a' + 'A');
      same = b == static_cast<std::uint8_t>(opening[k]);
    }
    const std::uint8_t next = body[start + opening.size()];
    // The byte after the tag keeps short names from matching longer ones: "<b>" is accepted by
    // "<B", while "<blockquote>" is not. Only a space or ">" counts, so a tag followed by a line
    // break is not recognised.
    if (same && (next == ' ' || next == '>')) return true;
  }
  return false;
}

// The type views string literals, so it stays valid after the sniffed body is gone. The test is a
// plain function pointer, so a lambda used in the table cannot capture anything.
struct Signature {
  std::string_view type;
  bool (*matches)(Bytes) noexcept;
};

// Ordered: the first match wins. Binary formats first, each tested at fixed places.
constexpr Signature signatures[] = {
    // Executables and object files.
    {"application/x-executable",
     [](Bytes b) noexcept {
       // The literal is split because a hex escape takes in every hex digit after it, and the "E"
       // would otherwise become part of "\x7F".
       return startsWith(b,
                         "\x7F"
                         "ELF");
     }},
    {"application/vnd.microsoft.portable-executable",
     [](Bytes b) noexcept { return startsWith(b, "MZ") && b.size() >= 64; }},
    {"application/x-mach-binary",
     [](Bytes b) noexcept {
       // The 32-bit and 64-bit magics, each in both byte orders.
       return startsWith(b, "\xFE\xED\xFA\xCE") || startsWith(b, "\xFE\xED\xFA\xCF") ||
              startsWith(b, "\xCE\xFA\xED\xFE") || startsWith(b, "\xCF\xFA\xED\xFE");
     }},
    {"application/java-vm", [](Bytes b) noexcept { return startsWith(b, "\xCA\xFE\xBA\xBE"); }},
    {"application/wasm", [](Bytes b) noexcept { return startsWith(b, std::string_view("\0asm", 4)); }},
    {"application/vnd.android.dex", [](Bytes b) noexcept { return startsWith(b, "dex\n"); }},
    {"application/x-llvm-bitcode", [](Bytes b) noexcept { return startsWith(b, "BC\xC0\xDE"); }},
    // E-books.
    {"application/epub+zip", [](Bytes b) noexcept { return zipMimetype(b) == "application/epub+zip"; }},
    {"application/x-mobipocket-ebook", [](Bytes b) noexcept { return at(b, 60, "BOOKMOBI"); }},
    // Images.
    {"image/jpeg", [](Bytes b) noexcept { return startsWith(b, "\xFF\xD8\xFF"); }},
    {"image/png", [](Bytes b) noexcept { return startsWith(b, "\x89PNG"); }},
    {"image/gif", [](Bytes b) noexcept { return startsWith(b, "GIF87a") || startsWith(b, "GIF89a"); }},
    {"image/webp", [](Bytes b) noexcept { return startsWith(b, "RIFF") && at(b, 8, "WEBP"); }},
    {"image/bmp",
     [](Bytes b) noexcept { return startsWith(b, "BM") && at(b, 6, std::string_view("\0\0\0\0", 4)) && b.size() >= 26; }},
    {"image/tiff",
     [](Bytes b) noexcept {
       // Little-endian files begin with "II", big-endian ones with "MM". Without the explicit
       // length the second magic would end at its NUL and accept anything that starts with "MM".
       return startsWith(b, std::string_view("II*\0", 4)) || startsWith(b, std::string_view("MM\0*", 4));
     }},
    {"image/vnd.microsoft.icon", [](Bytes b) noexcept { return startsWith(b, std::string_view("\0\0\1\0", 4)); }},
    {"image/x-win-cursor", [](Bytes b) noexcept { return startsWith(b, std::string_view("\0\0\2\0", 4)); }},
    {"image/vnd.adobe.photoshop", [](Bytes b) noexcept { return startsWith(b, "8BPS"); }},
    {"image/avif",
     [](Bytes b) noexcept {
       return ftypBrand(b, {"avif", "avis"});
     }},
    {"image/heif",
     [](Bytes b) noexcept {
       // The brand lists of the ftyp rows share no entry, so these rows can change places with
       // each other without changing a result.
       return ftypBrand(b, {"heic", "heix", "hevc", "hevx", "mif1", "msf1"});
     }},
    {"image/jxl",
     [](Bytes b) noexcept {
       // Two forms are accepted: the bare codestream, known by two bytes, and the container, known
       // by its 12-byte signature box.
       return startsWith(b, "\xFF\x0A") || startsWith(b, std::string_view("\0\0\0\x0CJXL \x0D\x0A\x87\x0A", 12));
     }},
    {"image/jp2", [](Bytes b) noexcept { return startsWith(b, std::string_view("\0\0\0\x0CjP  \x0D\x0A\x87\x0A", 12)); }},
    // Video.
    {"video/quicktime", [](Bytes b) noexcept { return ftypBrand(b, {"qt  "}); }},
    {"video/3gpp",
     [](Bytes b) noexcept {
       return ftypBrand(b, {"3gp4", "3gp5", "3gp6", "3ge6"});
     }},
    {"video/mp4",
     [](Bytes b) noexcept {
       // Brands are compared as full four-byte values, so the trailing space in "M4V " and "F4V "
       // is significant.
       return ftypBrand(b, {"isom", "iso2", "iso4", "iso5", "iso6", "mp41", "mp42", "avc1", "dash", "M4V ", "M4VP",
                            "MSNV", "NDAS", "F4V "});
     }},
    {"video/webm", [](Bytes b) noexcept { return startsWith(b, "\x1A\x45\xDF\xA3") && contains(b, 64, "webm"); }},
    {"video/x-matroska", [](Bytes b) noexcept { return startsWith(b, "\x1A\x45\xDF\xA3"); }},
    {"video/x-msvideo", [](Bytes b) noexcept { return startsWith(b, "RIFF") && at(b, 8, "AVI "); }},
    {"video/x-flv", [](Bytes b) noexcept { return startsWith(b, "FLV\x01"); }},
    {"video/mpeg",
     [](Bytes b) noexcept {
       // A pack header opens a program stream, a sequence header a bare video stream.
       return startsWith(b, std::string_view("\0\0\1\xBA", 4)) || startsWith(b, std::string_view("\0\0\1\xB3", 4));
     }},
    {"video/x-ms-asf", [](Bytes b) noexcept { return startsWith(b, "\x30\x26\xB2\x75\x8E\x66\xCF\x11"); }},
    // Audio.
    {"audio/mp4",
     [](Bytes b) noexcept {
       return ftypBrand(b, {"M4A ", "M4B ", "M4P "});
     }},
    {"audio/mpeg",
     [](Bytes b) noexcept {
       // Either an ID3 tag or the first two bytes of a bare frame. The AAC row below shares the
       // 0xFF byte and differs in the second, so the two do not overlap.
       return startsWith(b, "ID3") || startsWith(b, "\xFF\xFB") || startsWith(b, "\xFF\xF3") || startsWith(b, "\xFF\xF2");
     }},
    {"audio/aac", [](Bytes b) noexcept { return startsWith(b, "\xFF\xF1") || startsWith(b, "\xFF\xF9"); }},
    {"audio/ogg", [](Bytes b) noexcept { return startsWith(b, "OggS"); }},
    {"audio/flac", [](Bytes b) noexcept { return startsWith(b, "fLaC"); }},
    {"audio/wav", [](Bytes b) noexcept { return startsWith(b, "RIFF") && at(b, 8, "WAVE"); }},
    {"audio/aiff", [](Bytes b) noexcept { return startsWith(b, "FORM") && at(b, 8, "AIFF"); }},
    {"audio/midi", [](Bytes b) noexcept { return startsWith(b, "MThd"); }},
    {"audio/amr", [](Bytes b) noexcept { return startsWith(b, "#!AMR"); }},
    // Fonts.
    {"font/woff", [](Bytes b) noexcept { return startsWith(b, "wOFF"); }},
    {"font/woff2", [](Bytes b) noexcept { return startsWith(b, "wOF2"); }},
    {"application/font-sfnt",
     [](Bytes b) noexcept { return startsWith(b, std::string_view("\0\1\0\0\0", 5)) || startsWith(b, "OTTO"); }},
    {"font/collection", [](Bytes b) noexcept { return startsWith(b, "ttcf"); }},
    // Office documents.
    {"application/vnd.oasis.opendocument.text",
     [](Bytes b) noexcept { return zipMimetype(b) == "application/vnd.oasis.opendocument.text"; }},
    {"application/vnd.oasis.opendocument.spreadsheet",
     [](Bytes b) noexcept { return zipMimetype(b) == "application/vnd.oasis.opendocument.spreadsheet"; }},
    {"application/vnd.oasis.opendocument.presentation",
     [](Bytes b) noexcept { return zipMimetype(b) == "application/vnd.oasis.opendocument.presentation"; }},
    {"application/vnd.openxmlformats-officedocument.wordprocessingml.document",
     [](Bytes b) noexcept { return startsWith(b, "PK\x03\x04") && at(b, 30, "word/"); }},
    {"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet",
     [](Bytes b) noexcept { return startsWith(b, "PK\x03\x04") && at(b, 30, "xl/"); }},
    {"application/vnd.openxmlformats-officedocument.presentationml.presentation",
     [](Bytes b) noexcept { return startsWith(b, "PK\x03\x04") && at(b, 30, "ppt/"); }},
    {"application/x-ole-storage", [](Bytes b) noexcept { return startsWith(b, "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"); }},
    {"application/pdf", [](Bytes b) noexcept { return startsWith(b, "%PDF-"); }},
    {"application/rtf", [](Bytes b) noexcept { return startsWith(b, "{\\rtf"); }},
    {"application/postscript", [](Bytes b) noexcept { return startsWith(b, "%!PS"); }},
    // Archives.
    {"application/vnd.debian.binary-package", [](Bytes b) noexcept { return startsWith(b, "!<arch>\ndebian"); }},
    {"application/x-archive", [](Bytes b) noexcept { return startsWith(b, "!<arch>\n"); }},
    {"application/zip",
     [](Bytes b) noexcept {
       // Besides a local file header this accepts the end-of-directory record, which is how an
       // empty archive starts. The e-book and office rows test for the first of these magics too,
       // so they must stay above this one.
       return startsWith(b, "PK\x03\x04") || startsWith(b, "PK\x05\x06") || startsWith(b, "PK\x07\x08");
     }},
    {"application/gzip", [](Bytes b) noexcept { return startsWith(b, "\x1F\x8B\x08"); }},
    {"application/x-bzip2",
     [](Bytes b) noexcept { return startsWith(b, "BZh") && b.size() > 3 && b[3] >= '1' && b[3] <= '9'; }},
    {"application/x-xz",
     [](Bytes b) noexcept {
       // Split for the same reason as the ELF magic, since "7" is a hex digit; the length of 6
       // keeps the closing NUL in the comparison.
       return startsWith(b, std::string_view("\xFD"
                                             "7zXZ\0",
                                             6));
     }},
    {"application/x-7z-compressed", [](Bytes b) noexcept { return startsWith(b, "7z\xBC\xAF\x27\x1C"); }},
    {"application/vnd.rar", [](Bytes b) noexcept { return startsWith(b, "Rar!\x1A\x07"); }},
    {"application/x-tar", [](Bytes b) noexcept { return at(b, 257, "ustar"); }},
    {"application/zstd", [](Bytes b) noexcept { return startsWith(b, "\x28\xB5\x2F\xFD"); }},
    {"application/x-lz4", [](Bytes b) noexcept { return startsWith(b, "\x04\x22\x4D\x18"); }},
    {"application/vnd.ms-cab-compressed",
     [](Bytes b) noexcept { return startsWith(b, std::string_view("MSCF\0\0\0\0", 8)); }},
    {"application/x-rpm", [](Bytes b) noexcept { return startsWith(b, "\xED\xAB\xEE\xDB"); }},
    {"application/x-compress", [](Bytes b) noexcept { return startsWith(b, "\x1F\x9D"); }},
    {"application/x-lzip", [](Bytes b) noexcept { return startsWith(b, "LZIP"); }},
    // Other binary formats.
    {"application/vnd.sqlite3", [](Bytes b) noexcept { return startsWith(b, std::string_view("SQLite format 3\0", 16)); }},
    {"application/vnd.apache.parquet", [](Bytes b) noexcept { return startsWith(b, "PAR1"); }},
    {"application/x-shockwave-flash",
     [](Bytes b) noexcept {
       // The magics are three bytes long, so the size has to be tested before the fourth is read.
       // The bound on that version byte stops ordinary text such as "FWS report" at some letters:
       // "A" is 0x41 and fails.
       return (startsWith(b, "FWS") || startsWith(b, "CWS") || startsWith(b, "ZWS")) && b.size() > 3 && b[3] < 0x40;
     }},
    {"application/dicom", [](Bytes b) noexcept { return at(b, 128, "DICM"); }},
    {"application/vnd.tcpdump.pcap",
     [](Bytes b) noexcept { return startsWith(b, "\xD4\xC3\xB2\xA1") || startsWith(b, "\xA1\xB2\xC3\xD4"); }},
    {"application/x-ms-shortcut",
     [](Bytes b) noexcept { return startsWith(b, std::string_view("L\0\0\0\x01\x14\x02\0", 8)); }},
    // Markup and scripts.
    {"text/html", htmlOpening},
    {"text/xml", [](Bytes b) noexcept { return at(b, skipWhitespace(b), "<?xml"); }},
    {"text/x-shellscript", [](Bytes b) noexcept { return startsWith(b, "#!/"); }},
    // Unicode text marked by a byte-order mark; callers treat it as no answer.
    {"text/plain",
     [](Bytes b) noexcept {
       // The marks of UTF-8 and of UTF-16 in little-endian and big-endian order. An HTML page that
       // starts with one ends up here, because htmlOpening does not skip the mark as whitespace.
       return startsWith(b, "\xEF\xBB\xBF") || startsWith(b, "\xFF\xFE") || startsWith(b, "\xFE\xFF");
     }},
};

}  // namespace

std::optional<std::string_view> sniffContentType(std::span<const std::uint8_t> body) {
  for (const Signature& s : signatures) {
    // Narrow rows need to come before broad ones. WebM and Matroska begin with the same four
    // bytes, and a Debian package begins with the general archive magic, so the reverse order
    // would hide the narrower type.
    if (s.matches(body)) return s.type;
  }
  return std::nullopt;
}

}  // namespace tolvara
