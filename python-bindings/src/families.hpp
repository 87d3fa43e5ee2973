// Every family's declarations; module.cpp registers their names in order.
#pragma once

#include "bind/bind.hpp"

#include <span>
#include <string_view>

const bind::Family& protocol_family();
const bind::Family& tokenizer_family();
const bind::Family& context_fitter_family();
const bind::Family& chunking_family();
const bind::Family& similarity_family();
const bind::Family& embeddings_family();
const bind::Family& streaming_filter_family();
const bind::Family& thinking_family();
const bind::Family& classifier_family();
const bind::Family& pattern_match_family();
const bind::Family& secrets_family();
const bind::Family& sanitizer_family();
const bind::Family& extractor_family();
const bind::Family& ast_indexer_family();
const bind::Family& yaml_loader_family();
const bind::Family& trace_scanner_family();
const bind::Family& json_repair_family();
const bind::Family& arg_normalizer_family();
const bind::Family& hashing_family();
const bind::Family& dedup_family();
const bind::Family& graph_algo_family();

using FamilyGetter = const bind::Family& (*)();

// The module's registration table (module.cpp), for tools built from the
// same declarations: the type stub generator.
struct ModuleTable {
  std::span<const std::string_view> order;  // every public name, "__version__" included
  std::span<const FamilyGetter> families;
};
const ModuleTable& module_table();
