/*
 * Feeds small handmade bodies to sniffContentType and checks the type it names, or that it names
 * none. The tables cover binary and text signatures, the HTML openings with their end rule, and
 * bodies that must stay unrecognised. The last test uses bodies that could fit more than one
 * signature, so it fixes the order in which signatures are tried.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "assets/sniffer.hpp"

namespace tolvara {
namespace {

// Copies the type into a string so that results compare by content, and keeps "no match" as
// nullopt, distinct from any type name.
std::optional<std::string> sniff(std::string_view body) {
  const auto type = sniffContentType(std::span(reinterpret_cast<const std::uint8_t*>(body.data()), body.size()));
  return type ? std::optional<std::string>(*type) : std::nullopt;
}

// Fills up with zero bytes to at least `size` and never shortens, so a signature that needs a
// longer body or looks further in has bytes to read. A plain literal passed as `head` ends at its
// first NUL; heads with meaningful bytes after a NUL therefore carry the s suffix.
std::string padded(std::string_view head, std::size_t size = 300) {
  std::string body(head);
  body.resize(std::max(size, body.size()), '\0');
  return body;
}

TEST(Sniffer, RecognisesSignaturesOfEachKind) {
  using namespace std::string_literals;
  // Some literals are split because a hex escape takes in every hex digit after it: "\x7FELF"
  // would read the E as part of the escape. In the e-book case the zip header fields are set by
  // offset: 20 at 18 is the size of "application/epub+zip", 8 at 26 is the length of the name
  // "mimetype", and name and content fill the 28 bytes from 30. The tar mark sits at 257, hence
  // the 512-byte body.
  const std::pair<std::string, std::string> cases[] = {
      {padded("\x7F"
              "ELF\x02\x01"),
       "application/x-executable"},
      {padded("MZ\x90\x00"), "application/vnd.microsoft.portable-executable"},
      {padded("\0asm\x01\0\0\0"s), "application/wasm"},
      {padded("PK\x03\x04\x14\0\0\0\x08\0"s)
           .replace(18, 4, "\x14\0\0\0"s)
           .replace(26, 4, "\x08\0\0\0"s)
           .replace(30, 28, "mimetypeapplication/epub+zip"),
       "application/epub+zip"},
      {padded("\xFF\xD8\xFF\xE0"), "image/jpeg"},
      {padded("\x89PNG\r\n\x1a\n"), "image/png"},
      {padded("GIF89a"), "image/gif"},
      {padded("RIFF\x10\0\0\0WEBPVP8 "s), "image/webp"},
      {padded("\0\0\1\0\1\0"s), "image/vnd.microsoft.icon"},
      {padded("\0\0\0\x1c"
              "ftypavif"s),
       "image/avif"},
      {padded("\0\0\0\x18"
              "ftypisom"s),
       "video/mp4"},
      {padded("\x1A\x45\xDF\xA3\x9F\x42\x86\x81\x01\x42\x82\x84webm"), "video/webm"},
      {padded("\0\0\0\x20"
              "ftypM4A "s),
       "audio/mp4"},
      {padded("ID3\x04\0"s), "audio/mpeg"},
      {padded("OggS\0\x02"s), "audio/ogg"},
      {padded("RIFF\x10\0\0\0WAVEfmt "s), "audio/wav"},
      {padded("wOF2\0\1\0\0"s), "font/woff2"},
      {padded("\0\1\0\0\0\x0a"s), "application/font-sfnt"},
      {padded("OTTO\0\x0a"s), "application/font-sfnt"},
      {padded("%PDF-1.7\n"), "application/pdf"},
      {padded("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1"), "application/x-ole-storage"},
      {padded("PK\x03\x04\x14\0\0\0"s), "application/zip"},
      {padded("\x1F\x8B\x08\0"s), "application/gzip"},
      {padded("\xFD"
              "7zXZ\0"s),
       "application/x-xz"},
      {padded("\x28\xB5\x2F\xFD"), "application/zstd"},
      {padded("", 512).replace(257, 6, "ustar\0"s), "application/x-tar"},
      {padded("SQLite format 3\0"s), "application/vnd.sqlite3"},
      {"<?xml version=\"1.0\"?><svg/>", "text/xml"},
      {"#!/bin/sh\necho hi\n", "text/x-shellscript"},
      {"\xEF\xBB\xBFhello", "text/plain"},
  };
  for (const auto& [body, type] : cases) {
    EXPECT_EQ(sniff(body), type) << "expected " << type;
  }
}

TEST(Sniffer, HtmlOpeningNeedsASpaceOrClosingBracketAfterIt) {
  // Leading space, tab, line feed, form feed and carriage return are skipped, and letter case is
  // ignored. The byte after the opening then decides: "<b>bold" matches "<b" followed by ">",
  // while "<!--note-->" fails because "n" follows "<!--".
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"<!DOCTYPE html>\n<html>", "text/html"},
      {"<!doctype HTML><p>", "text/html"},
      {" \t\r\n\f<HtMl lang=en>", "text/html"},
      {"<html>", "text/html"},
      {"<head>", "text/html"},
      {"<script src=x>", "text/html"},
      {"<iframe>", "text/html"},
      {"<h1>Title", "text/html"},
      {"<div class=a>", "text/html"},
      {"<font>", "text/html"},
      {"<table>", "text/html"},
      {"<a href=x>", "text/html"},
      {"<style>", "text/html"},
      {"<title>", "text/html"},
      {"<b>bold", "text/html"},
      {"<body>", "text/html"},
      {"<br>", "text/html"},
      {"<p>text", "text/html"},
      {"<!-- note -->", "text/html"},
      {"<pre>", std::nullopt},  // "<P" followed by a letter
      {"<html", std::nullopt},  // the body ends right after the opening
      {"<!--note-->", std::nullopt},
      {"<htm>", std::nullopt},
      {"\v<html>", std::nullopt},  // vertical tab is not skipped
      {"x<html>", std::nullopt},
  };
  for (const auto& [body, type] : cases) {
    EXPECT_EQ(sniff(body), type) << body;
  }
}

TEST(Sniffer, NoSignatureMatchesTextFilesOrShortBodies) {
  // These must give no type at all, not a fallback such as text/plain. The two strings that begin
  // with NUL are built with an explicit length, since otherwise they would be empty and repeat the
  // first case. "MZ" shows that two matching bytes alone are not enough, though the padded form is
  // recognised.
  const std::string cases[] = {
      "",
      "[{\"Karen\":\"x\"}]",
      "{\"words\": 1}",
      "(()=>{\"use strict\";})();",
      "!function(){}();",
      "var a=1;",
      "/*! licence */",
      ":root{--a:#fff}",
      "@font-face{font-family:x}",
      "*,:after{box-sizing:border-box}",
      "0:[\"$\",\"div\"]\n",
      "1:I[123,[]]",
      "plain words",
      std::string("\0\1\0\0", 4),  // too short for the font signature
      std::string("\0\0\1", 3),    // too short for the icon signature
      "\x89PN",
      "BM",
      "MZ",
  };
  for (const std::string& body : cases) {
    EXPECT_EQ(sniff(body), std::nullopt) << '"' << body << '"';
  }
}

TEST(Sniffer, TakesTheFirstSignatureInListOrder) {
  using namespace std::string_literals;
  // A zip that is an e-book is an e-book; binary signatures come before the HTML opening.
  std::string epub = padded("PK\x03\x04"s);
  // Each replacement is as long as what it replaces, so the later offsets stay valid. Bytes 28 and
  // 29, the extra field's length, are already zero from the padding.
  epub.replace(18, 4, "\x14\0\0\0"s).replace(26, 2, "\x08\0"s).replace(30, 28, "mimetypeapplication/epub+zip");
  // The same first four bytes also begin a plain zip, so the e-book signature has to be tried
  // earlier.
  EXPECT_EQ(sniff(epub), "application/epub+zip");
  EXPECT_EQ(sniff("%PDF- <html> "), "application/pdf");
  EXPECT_EQ(sniff("#!AMR\n"), "audio/amr");  // before the shell-script opening
}

}  // namespace
}  // namespace tolvara
