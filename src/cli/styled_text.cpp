/*
 * Collects a message as styled pieces and turns them into one string, with escape sequences around
 * each piece if colour is asked for. The piece boundaries show up in coloured output as extra
 * resets, so merging or splitting pieces changes the bytes written.
 */
#include "cli/styled_text.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string_view>

namespace vandrel {
namespace {

constexpr std::string_view RESET = "\x1b[0m";

std::string_view escape_of(Style style) {
  switch (style) {
    case Style::Plain: return "";
    case Style::Error: return "\x1b[1m\x1b[31m";
    case Style::Warning: return "\x1b[33m";
    case Style::Good: return "\x1b[32m";
  }
  return "";
}

}  // namespace

StyledText& StyledText::plain(std::string_view text) {
  // The sealed test keeps text from joining a Plain piece added through piece(), even an empty
  // one.
  if (!pieces_.empty() && pieces_.back().style == Style::Plain && !pieces_.back().sealed) {
    pieces_.back().text += text;
  } else {
    pieces_.push_back({Style::Plain, std::string(text), false});
  }
  return *this;
}

StyledText& StyledText::piece(Style style, std::string_view text) {
  pieces_.push_back({style, std::string(text), true});
  return *this;
}

std::string StyledText::render(bool colour) const {
  std::string text;
  for (const Piece& piece : pieces_) {
    if (colour) {
      text += RESET;
      text += escape_of(piece.style);
    }
    text += piece.text;
    if (colour) text += RESET;
  }
  return text;
}

bool colour_wanted() {
  if (::isatty(STDERR_FILENO) == 0) return false;
  const char* term = std::getenv("TERM");
  if (term == nullptr || std::string_view(term) == "dumb") return false;
  // Being set is enough: an empty NO_COLOR also turns colour off.
  return std::getenv("NO_COLOR") == nullptr;
}

}  // namespace vandrel
