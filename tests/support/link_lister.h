#pragma once
// A real folder lister that shows chosen folders as links (reparse attribute, tag 0), the
// way Wine shows a host symbolic link, since Wine cannot make links itself.

#include "engine/file_walk.h"

#include <set>
#include <string>

namespace vorlent::testing {

class LinkPresentingLister : public engine::DirectoryLister {
public:
    void present_as_link(const std::wstring& path) { links_.insert(engine::normalize_absolute(path)); }

    bool list(const std::wstring& dir, std::vector<engine::DirEntry>& out) override {
        const std::size_t first = out.size();
        if (!real_.list(dir, out)) return false;
        for (std::size_t i = first; i < out.size(); ++i) mark(engine::join(dir, out[i].name), out[i]);
        return true;
    }
    bool stat(const std::wstring& path, engine::DirEntry& out) override {
        if (!real_.stat(path, out)) return false;
        mark(path, out);
        return true;
    }

private:
    void mark(const std::wstring& path, engine::DirEntry& entry) const {
        for (const auto& link : links_)
            if (engine::same_path(link, path)) entry.attributes |= FILE_ATTRIBUTE_REPARSE_POINT;
    }

    engine::Win32DirectoryLister real_;
    std::set<std::wstring> links_;
};

}  // namespace vorlent::testing
