/*
 * Maps six of the standard folders to their folder variables; home, desktop and temp get no
 * variable here. Folders are copied as given, and resolution happens in the ACL.
 */
#include "shell/platform.hpp"

namespace shell {

acl::FolderVariables folder_variables(const StandardFolders& folders) {
  acl::FolderVariables vars;
  vars.folders[std::string(acl::kDocumentFolder)] = folders.documents;
  vars.folders[std::string(acl::kAppConfigFolder)] = folders.app_config;
  vars.folders[std::string(acl::kAppDataFolder)] = folders.app_data;
  vars.folders[std::string(acl::kAppLocalDataFolder)] = folders.app_local_data;
  vars.folders[std::string(acl::kAppCacheFolder)] = folders.app_cache;
  vars.folders[std::string(acl::kAppLogFolder)] = folders.app_log;
  return vars;
}

}  // namespace shell
