// Captions read well in light and dark themes: on the window as drawn, every label's and check
// box's text stands out from what is behind it by at least 4.5:1 (the WCAG ratio for text).
// With VELLOMIR_SHOTS=folder the window's two tabs are left there as pictures for each theme.
#include <frmmain.h>

#include <QStyleFactory>
#include <QtTest>

#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace {

double luminance(QRgb rgb)
{
    const auto channel = [](int c) {
        const double v = c / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b)
{
    const double la = luminance(a), lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The background is the commonest colour of the area; the text's colour is the one that
// differs from it most (the glyphs' cores, where antialiasing leaves the full colour).
double textContrast(const QImage& area)
{
    std::map<QRgb, int> counts;
    for (int y = 0; y < area.height(); ++y)
        for (int x = 0; x < area.width(); ++x)
            ++counts[area.pixel(x, y) | 0xff000000u];
    QRgb background = 0;
    int most = 0;
    for (const auto& [rgb, n] : counts)
        if (n > most)
            most = n, background = rgb;
    double best = 1;
    for (const auto& [rgb, n] : counts)
        best = std::max(best, contrast(rgb, background));
    return best;
}

QPalette darkPalette()
{
    QPalette p;
    p.setColor(QPalette::Window, QColor(53, 53, 53));
    p.setColor(QPalette::WindowText, Qt::white);
    p.setColor(QPalette::Base, QColor(35, 35, 35));
    p.setColor(QPalette::AlternateBase, QColor(53, 53, 53));
    p.setColor(QPalette::Text, Qt::white);
    p.setColor(QPalette::Button, QColor(53, 53, 53));
    p.setColor(QPalette::ButtonText, Qt::white);
    p.setColor(QPalette::ToolTipBase, QColor(25, 25, 25));
    p.setColor(QPalette::ToolTipText, Qt::white);
    p.setColor(QPalette::Highlight, QColor(42, 130, 218));
    p.setColor(QPalette::HighlightedText, Qt::black);
    p.setColor(QPalette::Light, QColor(80, 80, 80));
    p.setColor(QPalette::Midlight, QColor(66, 66, 66));
    p.setColor(QPalette::Mid, QColor(40, 40, 40));
    p.setColor(QPalette::Dark, QColor(25, 25, 25));
    p.setColor(QPalette::Shadow, Qt::black);
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor(127, 127, 127));
    p.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(127, 127, 127));
    return p;
}

} // namespace

class TestContrast : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QApplication::setStyle(QStyleFactory::create(u"Fusion"_s)); }
    void captionsStandOutFromTheirBackground_data();
    void captionsStandOutFromTheirBackground();
};

void TestContrast::captionsStandOutFromTheirBackground_data()
{
    QTest::addColumn<bool>("dark");
    QTest::newRow("light") << false;
    QTest::newRow("dark") << true;
}

void TestContrast::captionsStandOutFromTheirBackground()
{
    QFETCH(bool, dark);
    const QPalette before = QApplication::palette();
    QApplication::setPalette(dark ? darkPalette() : QApplication::style()->standardPalette());
    frmMain window;
    // Disabled captions are drawn faint on purpose; every one is measured as it reads when enabled.
    for (QWidget* w : window.findChildren<QWidget*>())
        w->setEnabled(true);

    const QString shots = qEnvironmentVariable("VELLOMIR_SHOTS");
    for (int tab : {0, 1}) {
        window.SSTab1->setCurrentIndex(tab);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        const QImage shown = window.grab().toImage();
        if (!shots.isEmpty())
            shown.save(u"%1/%2-%3.png"_s.arg(shots, dark ? u"dark"_s : u"light"_s, tab ? u"setup"_s : u"chat"_s));
        const qreal ratio = shown.devicePixelRatio();
        int measured = 0;
        for (QWidget* w : window.findChildren<QWidget*>()) {
            if (!w->isVisible() || !(qobject_cast<QLabel*>(w) || qobject_cast<QCheckBox*>(w)))
                continue;
            auto* label = qobject_cast<QLabel*>(w);
            if ((label && label->text().isEmpty()) || w->objectName() == u"linkProblem"_s)
                continue; // the line over the view has colours of its own
            QRect text = w->rect();
            if (auto* box = qobject_cast<QCheckBox*>(w)) {
                QStyleOptionButton option;
                option.initFrom(box);
                option.text = box->text();
                text = box->style()->subElementRect(QStyle::SE_CheckBoxContents, &option, box);
            }
            const QRect onWindow(w->mapTo(&window, text.topLeft()), text.size());
            const QImage area = shown.copy(QRect((onWindow.topLeft() * ratio), onWindow.size() * ratio));
            const double measuredContrast = textContrast(area);
            const QString what = u"%1 \"%2\": %3:1"_s.arg(w->metaObject()->className(),
                                                        label ? label->text() : qobject_cast<QCheckBox*>(w)->text())
                                     .arg(measuredContrast, 0, 'f', 2);
            QVERIFY2(measuredContrast >= 4.5, qPrintable(what));
            ++measured;
        }
        QVERIFY(measured >= (tab ? 13 : 2));
    }
    QApplication::setPalette(before);
}

QTEST_MAIN(TestContrast)
#include "tst_contrast.moc"
