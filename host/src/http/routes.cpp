/*
 * Gives a request body's first JSON value, or nothing for an oversized body.
 */
#include "http/routes.hpp"

namespace qelvorastimba {

std::optional<FirstValue> readBody(const Request& request) {
    if (request.bodyTooLarge) return std::nullopt;
    return firstValue(request.body);
}

}  // namespace qelvorastimba
