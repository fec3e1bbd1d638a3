/*
 * Checks that SHELL_TRY_LET and SHELL_TRY pass on the first error from parse_digit unchanged and
 * otherwise bind or drop the value. It also checks that reading the wrong side of a Result throws
 * Panic, and that the panic message includes the held error text.
 */
#include "shell/result.h"

#include <gtest/gtest.h>

namespace shell {
namespace {

Result<int> parse_digit(char c) {
    if (c < '0' || c > '9') return err(std::string("not a digit: ") + c);
    // Subtracting '0' maps a digit character to its value; for example, '7' gives 7.
    return c - '0';
}

Result<int> sum_of_digits(char a, char b) {
    SHELL_TRY_LET(first, parse_digit(a));
    SHELL_TRY_LET(second, parse_digit(b));
    return first + second;
}

Result<void> check_digit(char c) {
    SHELL_TRY(parse_digit(c));
    return {};
}

TEST(Result, TryForwardsTheFirstErrorUnchanged) {
    EXPECT_EQ(sum_of_digits('3', '4').value(), 7);
    // 'x' fails first, so the second digit is never parsed and only x appears in the error.
    EXPECT_EQ(sum_of_digits('x', 'y').error(), "not a digit: x");
    EXPECT_EQ(sum_of_digits('1', 'y').error(), "not a digit: y");
    EXPECT_TRUE(check_digit('5'));
    EXPECT_EQ(check_digit('z').error(), "not a digit: z");
}

// In every build, not only with assertions on.
TEST(Result, MisuseIsAPanicThatNamesWhatItHeld) {
    Result<int> failed = err("the disk is full");
    try {
        (void)failed.value();
        FAIL() << "no panic";
    } catch (const Panic& e) {
        EXPECT_NE(std::string(e.what()).find("the disk is full"), std::string::npos) << e.what();
    }
    Result<int> value = 3;
    // The Result holds 3 and no error, so error() throws; the same holds for a Result<void> that
    // succeeded.
    EXPECT_THROW((void)value.error(), Panic);
    Result<void> done;
    EXPECT_THROW((void)done.error(), Panic);
}

}  // namespace
}  // namespace shell
