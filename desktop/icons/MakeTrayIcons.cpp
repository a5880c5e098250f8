// make-tray-icons: draws the nine notification-area icons "MONGG".."MONRR"
// as 32 x 32 pixel, 16-colour PNG files into the given folder.
//
// Each icon: a light grey face with a white edge on the right and at the
// bottom, the mark "ISDN" in red across the upper half, and two LEDs of
// 11 x 6 pixels in rows 22..27: line 1 in columns 3..13, line 2 in columns
// 17..27; green, yellow or red.

#include <QDir>
#include <QImage>
#include <cstdio>

namespace {

constexpr int Size = 32;

// The 16 colours of the classic VGA palette; every pixel uses one of them.
constexpr QRgb Palette[16] = {
    qRgb(0, 0, 0),       qRgb(128, 0, 0),   qRgb(0, 128, 0),   qRgb(128, 128, 0),
    qRgb(0, 0, 128),     qRgb(128, 0, 128), qRgb(0, 128, 128), qRgb(192, 192, 192),
    qRgb(128, 128, 128), qRgb(255, 0, 0),   qRgb(0, 255, 0),   qRgb(255, 255, 0),
    qRgb(0, 0, 255),     qRgb(255, 0, 255), qRgb(0, 255, 255), qRgb(255, 255, 255)};
constexpr uint Grey = 7;
constexpr uint Red = 9;
constexpr uint Green = 10;
constexpr uint Yellow = 11;
constexpr uint White = 15;

struct Glyph {
    int width;
    const char* rows[7];
};

constexpr Glyph Mark[] = {
    {3, {"###", ".#.", ".#.", ".#.", ".#.", ".#.", "###"}},
    {5, {".###.", "#...#", "#....", ".###.", "....#", "#...#", ".###."}},
    {5, {"####.", "#...#", "#...#", "#...#", "#...#", "#...#", "####."}},
    {5, {"#...#", "##..#", "##..#", "#.#.#", "#..##", "#..##", "#...#"}},
};
constexpr int MarkTop = 5;

void FillRect(QImage& image, int left, int top, int right, int bottom, uint colour) {
    for (int y = top; y <= bottom; ++y)
        for (int x = left; x <= right; ++x)
            image.setPixel(x, y, colour);
}

uint LedColour(char letter) {
    switch (letter) {
    case 'Y':
        return Yellow;
    case 'R':
        return Red;
    default:
        return Green;
    }
}

QImage DrawIcon(char line1, char line2) {
    QImage image(Size, Size, QImage::Format_Indexed8);
    image.setColorTable(QList<QRgb>(std::begin(Palette), std::end(Palette)));
    FillRect(image, 0, 0, Size - 1, Size - 1, Grey);
    FillRect(image, Size - 1, 0, Size - 1, Size - 1, White);
    FillRect(image, 0, Size - 1, Size - 1, Size - 1, White);

    int width = -1;
    for (const Glyph& g : Mark)
        width += g.width + 1;
    int x = (Size - 1 - width) / 2;
    for (const Glyph& g : Mark) {
        for (int row = 0; row < 7; ++row)
            for (int col = 0; col < g.width; ++col)
                if (g.rows[row][col] == '#')
                    image.setPixel(x + col, MarkTop + row, Red);
        x += g.width + 1;
    }

    FillRect(image, 3, 22, 13, 27, LedColour(line1));
    FillRect(image, 17, 22, 27, 27, LedColour(line2));
    return image;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make-tray-icons OUTPUT-FOLDER\n");
        return 2;
    }
    const QDir dir(QString::fromLocal8Bit(argv[1]));
    if (!dir.mkpath(QStringLiteral("."))) {
        std::fprintf(stderr, "make-tray-icons: cannot create %s\n", argv[1]);
        return 1;
    }
    for (const char line1 : {'G', 'Y', 'R'}) {
        for (const char line2 : {'G', 'Y', 'R'}) {
            const QString name = QStringLiteral("MON") + QLatin1Char(line1) + QLatin1Char(line2) +
                                 QStringLiteral(".png");
            if (!DrawIcon(line1, line2).save(dir.filePath(name), "PNG")) {
                std::fprintf(stderr, "make-tray-icons: cannot write %s\n",
                             qPrintable(dir.filePath(name)));
                return 1;
            }
        }
    }
    return 0;
}
