// What the tool prints for people: colour only where the terminal takes it,
// and text made safe to print (no escape sequences from a hostile file).

#ifndef KIVMSG_CLI_TERMINAL_H_
#define KIVMSG_CLI_TERMINAL_H_

#include <string>
#include <string_view>

namespace kivcli {

// True when file descriptor `fd` is a terminal.
bool isTerminal(int fd);

// Colour for a terminal on `fd`: not when NO_COLOR is set, nor when TERM is
// unset or "dumb".
bool terminalTakesColour(int fd);

struct Style {
  bool colour = false;
  std::string bold(std::string_view text) const;
  std::string red(std::string_view text) const;
  std::string yellow(std::string_view text) const;
};

// `utf8` with every control character (C0, DEL, C1) written as \xNN, so
// that nothing in it can move the cursor or change the terminal. With
// `multiline`, line feeds and tabs stay, and CR LF becomes LF.
std::string printable(std::string_view utf8, bool multiline);

// A text for one line: line ends and tabs become spaces first.
std::string printableLine(std::string_view utf8);

}  // namespace kivcli

#endif  // KIVMSG_CLI_TERMINAL_H_
