// The one shape of an operation that can fail: `Result<T>` holds either the value or the
// failure's text, the words its caller hands on to the user (a Hebrew sentence, or the
// system's own words where an answer gives those). `Result<void>` is the same without a
// value.
//
//   Result<fs::path> written = files.writeFree(folder, stem, ".html", page);
//   if (written.failed()) return Outcome::error(written.error());
//   use(written.value());
//
// A function fails with `return Failure{text};` and succeeds with its value (`return {};`
// for Result<void>). There is no conversion to bool: a reader always sees which way a test
// goes. A result that nobody looks at is a warning.
#pragma once

#include <string>
#include <utility>
#include <variant>

namespace qelvorastimba {

// Why an operation failed, in the words its caller passes on.
struct Failure {
    std::string text;
};

template <typename T>
class [[nodiscard]] Result {
public:
    Result(T value) : state_(std::in_place_index<0>, std::move(value)) {}
    Result(Failure failure) : state_(std::in_place_index<1>, std::move(failure)) {}

    bool failed() const { return state_.index() == 1; }
    // The failure's text; only for a failed result.
    const std::string& error() const { return std::get<1>(state_).text; }
    // The value; only for a result that did not fail.
    T& value() { return std::get<0>(state_); }
    const T& value() const { return std::get<0>(state_); }

private:
    std::variant<T, Failure> state_;
};

template <>
class [[nodiscard]] Result<void> {
public:
    Result() = default;
    Result(Failure failure) : failure_(std::move(failure)), failed_(true) {}

    bool failed() const { return failed_; }
    const std::string& error() const { return failure_.text; }

private:
    Failure failure_;
    bool failed_ = false;
};

}  // namespace qelvorastimba
