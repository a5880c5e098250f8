#include "MSOfficeCaption.h"

#include <QFontMetrics>
#include <QImage>
#include <QVBoxLayout>
#include <QtTest>

using namespace platform;

namespace {

// Bounds of the pixels that differ from the strip's background colour at
// each column, i.e. where text was drawn.
QRect inkBounds(const QImage& image, QColor (*background)(const QImage&, int)) {
    QRect ink;
    for (int x = 0; x < image.width(); ++x) {
        const QColor bg = background(image, x);
        for (int y = 0; y < image.height(); ++y)
            if (image.pixelColor(x, y) != bg)
                ink |= QRect(x, y, 1, 1);
    }
    return ink;
}

QColor topRowColour(const QImage& image, int x) {
    return image.pixelColor(x, 0);
}

bool near(const QColor& a, const QColor& b, int tolerance) {
    return qAbs(a.red() - b.red()) <= tolerance && qAbs(a.green() - b.green()) <= tolerance &&
           qAbs(a.blue() - b.blue()) <= tolerance;
}

} // namespace

class TestMSOfficeCaption : public QObject {
    Q_OBJECT
private slots:
    void textsAndFonts();
    void gradientRunsToRightColour_data();
    void gradientRunsToRightColour();
    void flatWhenGradientOff();
    void inactiveKeepsTheWindowsHue();
    void noTextClippedAtSizeHint_data();
    void noTextClippedAtSizeHint();
};

void TestMSOfficeCaption::textsAndFonts() {
    TMSOfficeCaption caption(nullptr);
    caption.SetCompanyText({QStringLiteral("Vigilon"), TCaptionFontKind::fkSystemBI, true});
    caption.SetAppNameText({QStringLiteral("Program -"), TCaptionFontKind::fkSystemB, false});
    QCOMPARE(caption.ShownText(), QStringLiteral("Vigilon"));
    caption.SetCaptionText({QStringLiteral("Debug screen"), TCaptionFontKind::fkSystem, true});
    QCOMPARE(caption.ShownText(), QStringLiteral("Vigilon Debug screen"));

    const QFont company = caption.FontFor(TCaptionFontKind::fkSystemBI);
    QVERIFY(company.bold());
    QVERIFY(company.italic());
    // The desktop's UI font, only its style changed.
    QCOMPARE(company.family(), QApplication::font().family());
    QCOMPARE(company.pointSizeF(), QApplication::font().pointSizeF());
    const QFont plain = caption.FontFor(TCaptionFontKind::fkSystem);
    QVERIFY(!plain.bold());
    QVERIFY(!plain.italic());
}

void TestMSOfficeCaption::gradientRunsToRightColour_data() {
    QTest::addColumn<QColor>("right");
    QTest::newRow("monitor: red") << QColor(255, 0, 0);
    QTest::newRow("debug screen: yellow") << QColor(255, 255, 0);
    QTest::newRow("caller list: lime") << QColor(0, 255, 0);
    QTest::newRow("pop-up: aqua") << QColor(0, 255, 255);
    QTest::newRow("preferences: maroon") << QColor(128, 0, 0);
}

void TestMSOfficeCaption::gradientRunsToRightColour() {
    QFETCH(QColor, right);
    TMSOfficeCaption caption(nullptr);
    caption.SetCompanyText({QStringLiteral("Vigilon"), TCaptionFontKind::fkSystemBI, true});
    caption.SetEnabled(TGradientEnabled::geAlways);
    caption.SetRightColorActive(right);
    caption.SetRightColorInactive(right);
    caption.resize(400, caption.sizeHint().height());
    QVERIFY(caption.DrawsGradient());

    const QImage image = caption.grab().toImage();
    const QColor first = image.pixelColor(0, 0);
    const QColor last = image.pixelColor(image.width() - 1, 0);
    const QColor middle = image.pixelColor(image.width() / 2, 0);
    QVERIFY2(near(first, Qt::black, 2), qPrintable(first.name()));
    QVERIFY2(near(last, right, 2), qPrintable(last.name()));
    QVERIFY2(near(middle, QColor(right.red() / 2, right.green() / 2, right.blue() / 2), 3),
             qPrintable(middle.name()));
    // Each step lies between its neighbours: a gradient, not two blocks.
    int distinct = 1;
    for (int x = 1; x < image.width(); ++x)
        if (image.pixelColor(x, 0) != image.pixelColor(x - 1, 0))
            ++distinct;
    QVERIFY2(distinct > 50, qPrintable(QString::number(distinct)));
}

void TestMSOfficeCaption::flatWhenGradientOff() {
    TMSOfficeCaption caption(nullptr);
    caption.SetEnabled(TGradientEnabled::geNever);
    caption.SetRightColorActive(QColor(0, 255, 255));
    caption.SetRightColorInactive(QColor(0, 255, 255));
    caption.resize(200, 20);
    const QImage image = caption.grab().toImage();
    QCOMPARE(image.pixelColor(0, 0), QColor(0, 255, 255));
    QCOMPARE(image.pixelColor(199, 19), QColor(0, 255, 255));
}

void TestMSOfficeCaption::inactiveKeepsTheWindowsHue() {
    // A caption whose window is not active (never shown here) draws the
    // inactive colours: by default still towards its own colour, toned down.
    TMSOfficeCaption caption(nullptr);
    caption.SetEnabled(TGradientEnabled::geAlways);
    caption.SetRightColorActive(QColor(255, 255, 0));
    caption.resize(300, 20);
    QVERIFY(!caption.isActiveWindow());
    QCOMPARE(caption.RightColorInactive(), QColor(191, 191, 64));
    QVERIFY2(near(caption.grab().toImage().pixelColor(299, 0), QColor(191, 191, 64), 2),
             qPrintable(caption.grab().toImage().pixelColor(299, 0).name()));
    caption.SetRightColorInactive(QColor(128, 128, 128));
    QVERIFY(near(caption.grab().toImage().pixelColor(299, 0), QColor(128, 128, 128), 2));
}

void TestMSOfficeCaption::noTextClippedAtSizeHint_data() {
    QTest::addColumn<QString>("captionText");
    QTest::addColumn<int>("pointSize");
    QTest::newRow("monitor") << QString() << 9;
    QTest::newRow("caller list") << QStringLiteral("Caller list") << 9;
    QTest::newRow("preferences, large font") << QStringLiteral("Configuration tool") << 20;
}

void TestMSOfficeCaption::noTextClippedAtSizeHint() {
    QFETCH(QString, captionText);
    QFETCH(int, pointSize);
    QWidget window;
    QFont font = QApplication::font();
    font.setPointSize(pointSize);
    window.setFont(font);
    auto* layout = new QVBoxLayout(&window);
    layout->setContentsMargins(0, 0, 0, 0);
    auto* caption = new TMSOfficeCaption(&window);
    layout->addWidget(caption);
    layout->addStretch();
    caption->SetCompanyText({QStringLiteral("Vigilon"), TCaptionFontKind::fkSystemBI, true});
    caption->SetCaptionText({captionText, TCaptionFontKind::fkSystem, !captionText.isEmpty()});
    caption->SetEnabled(TGradientEnabled::geNever);
    // A window asked to be narrower than the texts is held at their width.
    window.resize(10, 10);
    window.show();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QVERIFY(caption->width() >= caption->sizeHint().width());
    QVERIFY(caption->height() >= caption->sizeHint().height());

    const QImage image = caption->grab().toImage();
    const QRect ink = inkBounds(image, topRowColour);
    QVERIFY(!ink.isEmpty());
    // Text ink keeps off every edge: nothing cut off.
    QVERIFY2(ink.left() > 0 && ink.top() > 0 && ink.right() < image.width() - 1 &&
                 ink.bottom() < image.height() - 1,
             qPrintable(QStringLiteral("ink %1,%2 %3x%4 in %5x%6")
                            .arg(ink.x())
                            .arg(ink.y())
                            .arg(ink.width())
                            .arg(ink.height())
                            .arg(image.width())
                            .arg(image.height())));
    // The ink spans what the texts need (bold italic company text first).
    const QFontMetrics company(caption->FontFor(TCaptionFontKind::fkSystemBI));
    QVERIFY(ink.width() >= company.horizontalAdvance(QStringLiteral("Vigilon")) * 8 / 10);
    if (!captionText.isEmpty()) {
        const QFontMetrics plain(caption->FontFor(TCaptionFontKind::fkSystem));
        QVERIFY(ink.width() >= company.horizontalAdvance(QStringLiteral("Vigilon")) +
                                   plain.horizontalAdvance(captionText) * 8 / 10);
    }
}

QTEST_MAIN(TestMSOfficeCaption)
#include "tst_MSOfficeCaption.moc"
