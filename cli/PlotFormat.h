// The picture formats a plot is written in, chosen by the file's extension.
#pragma once

namespace voralin::cli {

enum class TPlotFormat { Png, Svg };

} // namespace voralin::cli
