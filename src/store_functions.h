#pragma once
#include <string>
namespace store_functions {
// Fetches missing store pictures and rewrites store.json.
void download_store_data(const std::string& path = "store.json");
}  // namespace store_functions
