#pragma once
// Privileges of this process's token, enabled for a scope. A privilege only takes effect while
// enabled, and an administrator's or SYSTEM's token holds many that are disabled until a step
// needs them; each is put back as it was when the scope ends, so no other step of the process
// runs with it.

#include "platform/handles.h"

#include <initializer_list>
#include <string>
#include <vector>

namespace vorlent::platform {

class EnabledPrivileges {
public:
    // Enables each named privilege that the token holds (SE_RESTORE_NAME, ...); one it does not
    // hold stays off, and enabled() says so.
    explicit EnabledPrivileges(std::initializer_list<const wchar_t*> names);
    ~EnabledPrivileges();
    EnabledPrivileges(const EnabledPrivileges&) = delete;
    EnabledPrivileges& operator=(const EnabledPrivileges&) = delete;

    bool enabled() const { return all_enabled_; }

private:
    UniqueHandle token_;
    std::vector<unsigned char> previous_;  // TOKEN_PRIVILEGES as the token had them
    bool all_enabled_ = false;
};

// Whether this process's token holds the privilege enabled.
bool privilege_enabled(const wchar_t* name);

}  // namespace vorlent::platform
