// The page's files and their versions, read once per process: every file under the static folder by its
// content, and the page's JavaScript modules as one set, since their imports are relative URLs.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orlith::analytics::core {

// The folder of the modules under the static folder; the page loads them from "<folder>/<set tag>/...",
// so that a change to any module gives every module a new URL.
inline constexpr std::string_view kModuleFolder = "app";

struct PageFiles {
    std::map<std::string, std::string, std::less<>> tags;  // path under the static folder -> content tag
    std::vector<std::string> modules;                      // paths of the modules, under the module folder
    std::string modules_tag;                               // of the modules' paths and contents
};

// Walks `root` (the static folder); files that cannot be read are left out.
PageFiles read_page_files(const std::string& root);

// "app/<tag>/<path>" as (tag, "app/<path>"); empty for any other name.
std::optional<std::pair<std::string, std::string>> versioned_module(std::string_view name);

}  // namespace orlith::analytics::core
