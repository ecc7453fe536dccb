/*
 * Looks for Tahoma twice: when the first lookup fails, the Wine file is registered, and the second
 * lookup decides between Tahoma and the system's general font.
 */
#include "demo/WindowFont.h"

#include <QFile>
#include <QFontDatabase>

namespace voralin::demo {

namespace {

constexpr char cTahoma[] = "Tahoma";

bool HasTahoma() {
    // Exactly Tahoma: fontconfig substitutes another face for an unknown family.
    return QFontDatabase::families().contains(QString::fromLatin1(cTahoma), Qt::CaseInsensitive);
}

} // namespace

QFont LoadWindowFont() {
    if (!HasTahoma() && QFile::exists(QString::fromLatin1(cWineTahomaFile)))
        QFontDatabase::addApplicationFont(QString::fromLatin1(cWineTahomaFile));
    // Asks again because the registration above may have added the family or failed.
    QFont font = HasTahoma() ? QFont(QString::fromLatin1(cTahoma))
                             : QFontDatabase::systemFont(QFontDatabase::GeneralFont);
    font.setPixelSize(cWindowFontPixels);
    return font;
}

} // namespace voralin::demo
