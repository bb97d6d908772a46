#pragma once
// A quick reader for the usual shape of an Ollama embedding reply. Decoding a
// reply's tens of thousands of numbers through the strict reader's value tree
// costs more than the request itself when the model answers fast.

#include <optional>
#include <string_view>
#include <vector>

namespace tolvan::providers::wire {

// The vectors of a reply that is one object whose members are plain strings
// (printable ASCII without escapes), numbers, literals and "embeddings": an
// array of arrays of numbers. Nothing for any other text (a missing member
// included); the strict reader then judges it. Where this answers, the strict
// reader answers the same vectors.
std::optional<std::vector<std::vector<float>>> scan_ollama_embeddings(std::string_view body);

}  // namespace tolvan::providers::wire
