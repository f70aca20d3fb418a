// A usage error is a list of pieces, each plain or in one style, rendered with or without colour
// in one place. With colour, every piece, plain ones included, is written as ESC[0m, its style,
// its text and ESC[0m.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vandrel {

enum class Style {
  Plain,
  Error,    // bold red: the "error:" that opens every message
  Warning,  // yellow: the offending word, flag, argument or name
  Good,     // green: what to type instead
};

class StyledText {
 public:
  // Adds to the current plain piece, or starts one.
  StyledText& plain(std::string_view text);
  // Adds a piece of its own, never merged with its neighbours.
  StyledText& piece(Style style, std::string_view text);

  std::string render(bool colour) const;

 private:
  struct Piece {
    Style style;
    std::string text;
    bool sealed;
  };
  std::vector<Piece> pieces_;
};

// Whether usage errors are coloured: standard error is a terminal, TERM is set and is not "dumb",
// and NO_COLOR is not set.
bool colour_wanted();

}  // namespace vandrel
