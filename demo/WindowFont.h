// The window's font: Tahoma with a height of 13 pixels when the font is installed, otherwise the
// system's sans font at that height.
#pragma once

#include <QFont>

namespace voralin::demo {

inline constexpr int cWindowFontPixels = 13;

// Debian's fonts-wine ships a Tahoma-metric font in a folder fontconfig does not search.
inline constexpr char cWineTahomaFile[] = "/usr/share/wine/fonts/tahoma.ttf";

// Registers Tahoma with the application when fontconfig lacks it and the file is there (needs
// the application object); returns the font to use. Calling it again registers nothing twice.
QFont LoadWindowFont();

} // namespace voralin::demo
