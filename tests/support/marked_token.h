#pragma once
// A token that a thread acting with it can be told by, where Wine gives every token the same
// user, groups and level: a copy of this test process's own whose default access list grants
// Power Users first (no token of the process has them otherwise), then the token's user.

#include "platform/handles.h"

namespace vorlent::testing {

// The marked copy, as a primary token (empty when it cannot be made).
platform::UniqueHandle marked_token();

// Whether the calling thread acts, right now, with a copy of a marked token.
bool thread_acts_with_marked_token();

}  // namespace vorlent::testing
