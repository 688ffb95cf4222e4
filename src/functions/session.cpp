#include "functions/session.h"

#include "functions/working_files.h"

namespace functions {

json project;
int row_id = 1;
std::string recent_folder = "//";
std::string project_name = "Untitled";

json empty_session() {
  json record = json::object();
  record["save_file"] = "";
  record["open_project"] = "temp.json";
  record["que"] = json::object();
  record["app_rendering"] = false;
  record["Que_list"] = json::object();
  return record;
}

std::vector<std::string>& startup_warnings() {
  static std::vector<std::string> warnings;
  return warnings;
}

void init() {
  project_name = "Untitled";
  project = empty_session();
  row_id = 1;
  recent_folder = "//";
  startup_warnings().clear();
  std::string warning = create_settings_file();
  if (!warning.empty()) startup_warnings().push_back(warning);
}

}  // namespace functions
