// Windows command-line quoting, checked against the splitting rules that started
// programs apply to their command line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "desktop/winargs.hpp"

using qelvorastimba::desktop::commandLine;
using qelvorastimba::desktop::quoteArgument;

namespace {

// The standard splitting of a command line into arguments (as the C runtime does it):
// 2n backslashes before a quote give n backslashes and toggle quoting; 2n+1 give n and a
// literal quote; other backslashes stand as they are.
std::vector<std::string> split(const std::string& line) {
    std::vector<std::string> out;
    std::string current;
    bool quoted = false, any = false;
    for (std::size_t i = 0; i < line.size();) {
        char c = line[i];
        if (c == '\\') {
            std::size_t n = 0;
            while (i < line.size() && line[i] == '\\') ++n, ++i;
            if (i < line.size() && line[i] == '"') {
                current.append(n / 2, '\\');
                if (n % 2) current.push_back('"'), ++i;
            } else {
                current.append(n, '\\');
            }
            any = true;
        } else if (c == '"') {
            quoted = !quoted, any = true, ++i;
        } else if ((c == ' ' || c == '\t') && !quoted) {
            if (any) out.push_back(current), current.clear(), any = false;
            ++i;
        } else {
            current.push_back(c), any = true, ++i;
        }
    }
    if (any) out.push_back(current);
    return out;
}

}  // namespace

TEST(WindowsArguments, QuotingGivesEachArgumentBackWhole) {
    const std::vector<std::string> cases = {
        "plain",
        "--window-size=1280,800",
        "C:\\Users\\דנה כהן\\Documents\\קומברית\\משחק (2).mirvo",
        "trailing backslash\\",
        "C:\\folder with space\\",
        "quote \" inside",
        "backslashes before quote \\\\\" end",
        "\\\\server\\share\\file",
        "tab\there",
        "",
    };
    for (const std::string& argument : cases) {
        std::vector<std::string> parsed = split(commandLine(std::string("prog.exe"), {argument}));
        ASSERT_EQ(parsed.size(), 2u) << argument;
        EXPECT_EQ(parsed[1], argument);
    }
}

TEST(WindowsArguments, PlainArgumentsStayUnquoted) {
    EXPECT_EQ(quoteArgument(std::string("/select,")), "/select,");
    EXPECT_EQ(quoteArgument(std::string("url.dll,FileProtocolHandler")), "url.dll,FileProtocolHandler");
    EXPECT_EQ(quoteArgument(std::string("C:\\a\\b")), "C:\\a\\b");
    EXPECT_EQ(quoteArgument(std::string("a b")), "\"a b\"");
    EXPECT_EQ(quoteArgument(std::string("")), "\"\"");
    EXPECT_EQ(quoteArgument(std::wstring(L"x y\\")), L"\"x y\\\\\"");
}
