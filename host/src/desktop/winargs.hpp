// Quoting of one program argument for a Windows command line, so that the started
// program's standard argument splitting gives it back whole: spaces, tabs and quotes are
// kept, and backslashes are doubled only where they stand before a quote.
#pragma once

#include <string>
#include <vector>

namespace qelvorastimba::desktop {

template <typename Text>
Text quoteArgument(const Text& argument) {
    using Char = typename Text::value_type;
    bool plain = !argument.empty();
    for (Char c : argument) {
        if (c == Char(' ') || c == Char('\t') || c == Char('\n') || c == Char('\v') || c == Char('"')) {
            plain = false;
            break;
        }
    }
    if (plain) return argument;

    Text quoted;
    quoted.push_back(Char('"'));
    std::size_t backslashes = 0;
    for (Char c : argument) {
        if (c == Char('\\')) {
            ++backslashes;
            continue;
        }
        if (c == Char('"')) {
            quoted.append(backslashes * 2 + 1, Char('\\'));
        } else {
            quoted.append(backslashes, Char('\\'));
        }
        backslashes = 0;
        quoted.push_back(c);
    }
    // Backslashes before the closing quote are doubled so they stay backslashes.
    quoted.append(backslashes * 2, Char('\\'));
    quoted.push_back(Char('"'));
    return quoted;
}

// The program (quoted when needed) followed by each argument, separated by single spaces.
template <typename Text>
Text commandLine(const Text& program, const std::vector<Text>& arguments) {
    using Char = typename Text::value_type;
    Text line = quoteArgument(program);
    for (const Text& argument : arguments) {
        line.push_back(Char(' '));
        line += quoteArgument(argument);
    }
    return line;
}

}  // namespace qelvorastimba::desktop
