#include "platform/user_shell.h"

#include "marked_token.h"
#include "test_seams.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace vorlent::platform {
namespace {

constexpr DWORD medium = SECURITY_MANDATORY_MEDIUM_RID;
constexpr DWORD high = SECURITY_MANDATORY_HIGH_RID;
constexpr DWORD system_level = SECURITY_MANDATORY_SYSTEM_RID;

DWORD own_session() {
    DWORD session = 0;
    ProcessIdToSessionId(GetCurrentProcessId(), &session);
    return session;
}

// A shell token stands for the user's unelevated programs only at their level, in this session.
TEST(ShellTokenLevel, RaisedTokensAndOtherSessionsAreRefused) {
    struct Case {
        TokenLevel shell;
        bool one_level_system;
        const char* refusal;  // empty: taken
    };
    const Case cases[] = {
        {{TokenElevationTypeLimited, medium, 1}, false, ""},  // an administrator's usual shell
        {{TokenElevationTypeDefault, medium, 1}, false, ""},  // a standard user's
        {{TokenElevationTypeFull, high, 1}, false, "the desktop shell runs elevated"},
        {{TokenElevationTypeFull, medium, 1}, false, "the desktop shell runs elevated"},
        // UAC off: an administrator's shell is of Default type, at high integrity.
        {{TokenElevationTypeDefault, high, 1}, false, "the desktop shell runs above medium integrity (level 12288)"},
        {{TokenElevationTypeLimited, medium, 2}, false, "the desktop shell runs in another session (2, this program's is 1)"},
        // Where every process runs at one level, that level raises nothing; another session
        // and a system-level token still do.
        {{TokenElevationTypeFull, high, 1}, true, ""},
        {{TokenElevationTypeFull, high, 2}, true, "the desktop shell runs in another session (2, this program's is 1)"},
        {{TokenElevationTypeDefault, system_level, 1}, true, "the desktop shell runs above medium integrity (level 16384)"},
    };
    for (const auto& c : cases) {
        const auto refusal = shell_token_refusal(c.shell, 1, c.one_level_system);
        EXPECT_EQ(refusal.value_or(""), c.refusal)
            << c.shell.elevation_type << " " << c.shell.integrity << " " << c.shell.session << " " << c.one_level_system;
    }
}

TEST(ShellTokenLevel, OneLevelSystemsAreThoseWhoseLinkedTokenIsNotLower) {
    struct Case {
        TokenLevel own;
        std::optional<DWORD> linked_integrity;
        bool one_level;
    };
    const Case cases[] = {
        {{TokenElevationTypeFull, high, 1}, high, true},     // Wine
        {{TokenElevationTypeFull, high, 1}, medium, false},  // Windows with UAC, elevated
        {{TokenElevationTypeFull, high, 1}, std::nullopt, false},
        {{TokenElevationTypeDefault, high, 1}, high, false},  // UAC off
        {{TokenElevationTypeLimited, medium, 1}, high, false},
        {{TokenElevationTypeDefault, medium, 1}, std::nullopt, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(runs_every_process_at_one_level(c.own, c.linked_integrity), c.one_level)
            << c.own.elevation_type << " " << c.own.integrity << " " << c.linked_integrity.value_or(0);
    // As measured under Wine, in this suite that starts elevated: its token is Full and high,
    // and its linked token (Limited) high too.
    EXPECT_TRUE(system_runs_every_process_at_one_level());
}

// The shell's token is judged before it is handed out, whoever asks for it.
TEST(ShellUserToken, IsHandedOutOnlyAtTheUsersUsualLevel) {
    const testing::ShellTokenOverride shell(true);
    const DWORD session = own_session();
    struct Case {
        seams::ShellTokenLevel level;
        const char* failure;  // empty: handed out
    };
    const Case cases[] = {
        {{2, high, session, false}, "the desktop shell runs elevated"},
        {{1, high, session, false}, "the desktop shell runs above medium integrity (level 12288)"},
        {{3, medium, session + 1, false}, "the desktop shell runs in another session"},
        {{3, medium, session, false}, ""},
        {{2, high, session, true}, ""},
    };
    for (const auto& c : cases) {
        const testing::ShellLevelOverride level(c.level);
        const ShellToken token = shell_user_token();
        SCOPED_TRACE(c.level.elevation_type);
        if (*c.failure) {
            EXPECT_FALSE(token.token);
            EXPECT_TRUE(token.failure.starts_with(c.failure)) << token.failure;
        } else {
            EXPECT_TRUE(token.token) << token.failure;
        }
    }
    // This process as the shell, as this system shows it.
    EXPECT_TRUE(shell_user_token().token);
}

TEST(ActingAsTokenUser, TheThreadActsAsTheTokensUserUntilTheScopeEnds) {
    const UniqueHandle marked = testing::marked_token();
    ASSERT_TRUE(marked);
    ASSERT_FALSE(testing::thread_acts_with_marked_token());
    {
        const ActingAsTokenUser acting(marked.get());
        ASSERT_FALSE(acting.failure()) << *acting.failure();
        EXPECT_TRUE(testing::thread_acts_with_marked_token());
    }
    EXPECT_FALSE(testing::thread_acts_with_marked_token());

    // Also when an exception leaves the scope.
    try {
        const ActingAsTokenUser acting(marked.get());
        throw std::runtime_error("failed while acting");
    } catch (const std::runtime_error&) {
    }
    EXPECT_FALSE(testing::thread_acts_with_marked_token());
    {
        const ActingAsTokenUser no_one(nullptr);
        ASSERT_TRUE(no_one.failure());
        EXPECT_TRUE(no_one.failure()->starts_with("cannot act as the desktop shell's user: ")) << *no_one.failure();
    }
    UniqueHandle thread_token;
    EXPECT_FALSE(OpenThreadToken(GetCurrentThread(), TOKEN_QUERY, TRUE, thread_token.put()));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_TOKEN));
}

}  // namespace
}  // namespace vorlent::platform
