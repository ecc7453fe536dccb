// What voralin-tsne embeds: one of the demo's datasets, or a file or standard input holding a
// table of text (comma, tab or blank separated) or a numpy .npy array, either one gzip-compressed
// or not; read within the memory budget, with its labels carried along.
#pragma once

#include <string>
#include <vector>

#include "cli/Options.h"
#include "voralin/matrix/Matrix.h"

namespace voralin::cli {

// An input ready to embed: one example per row of X, with its labels when it has some.
struct TInput {
    // Names the input in messages: "dataset gauss", the file's name, "standard input".
    std::string Source;
    IMatrix X;
    bool HasLabels = false;
    std::string LabelName;
    std::vector<std::string> Labels;
    // The first numeric column's header name; empty without a header (or for a dataset).
    std::string FirstColumnName;
    bool FromFile = false;
};

// Reads what the options name. Refused before anything is read: --out or --plot naming the
// input file (EUsageError); while reading, a table past the memory budget (EInputError).
TInput ReadInput(const TOptions& o);

// A first column of a few repeated whole numbers (0, 1, 2 for three species) is most likely a
// column of labels that was meant to be left out, and would be embedded as a feature: the note
// that says so, empty for any other input.
std::string LabelLikeFirstColumnNote(const TInput& in);

} // namespace voralin::cli
