// Writes a permission table as C++ source that rebuilds it.
#pragma once

#include <string>
#include <string_view>

#include "shell/acl.hpp"

namespace gen_acl {

// A source defining `shell::acl::PermissionTable <symbol>()`; a qualified symbol
// ("tolva::ui_permission_table") is defined inside its namespaces.
std::string emit_table_source(const shell::acl::PermissionTable& table, std::string_view symbol);

// True for an identifier, optionally qualified with "::".
bool is_cpp_symbol(std::string_view symbol);

}  // namespace gen_acl
