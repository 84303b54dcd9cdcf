#pragma once
// What a call that must fail throws, call after call: for the tests that a load which failed leaves nothing
// half done behind it, so that the next call loads again and fails the same way.
#include <gtest/gtest.h>

#include <exception>
#include <functional>
#include <vector>

namespace testsupport {

// Calls `call` `times` times and returns each `Error` it threw, in order; a call that returned, or threw
// anything else, fails the test and gives none.
template <class Error>
std::vector<Error> failuresOfEachCall(int times, const std::function<void()>& call) {
    std::vector<Error> failures;
    for (int k = 0; k < times; ++k) {
        try {
            call();
            ADD_FAILURE() << "call " << k << " did not fail";
        } catch (const Error& error) {
            failures.push_back(error);
        } catch (const std::exception& error) {
            ADD_FAILURE() << "call " << k << " threw another error: " << error.what();
        }
    }
    return failures;
}

}  // namespace testsupport
