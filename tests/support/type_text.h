#pragma once

#include <QString>

class QWidget;

namespace fqtest {

// Types text into widget key by key, as a keyboard or a barcode scanner would; a null widget means
// whatever has the keyboard focus at each key. Unlike QTest::keyClicks it handles umlauts, ß and €
// (sent as key events carrying their text).
void typeText(QWidget* widget, const QString& text);

} // namespace fqtest
