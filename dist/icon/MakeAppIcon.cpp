// make-app-icon: draws Vigilon's application icon into a hicolor icon tree:
// OUTPUT/scalable/apps/NAME.svg and OUTPUT/NxN/apps/NAME.png for each SIZE.
//
//   make-app-icon OUTPUT NAME SIZE...
//
// The icon is the tray icon's idea at desktop size: a light grey face, a red
// trace of a signal across the upper half and the two line LEDs, both green,
// below it. One list of shapes on a 64 x 64 grid is written as SVG and
// painted, antialiased, into each PNG, so the two cannot differ.

#include <QBuffer>
#include <QColor>
#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QList>
#include <QPainter>
#include <QPainterPath>
#include <QPen>
#include <QPointF>
#include <QRectF>
#include <QSaveFile>

#include <cstdio>

namespace {

constexpr double Grid = 64;

struct TShape {
    QRectF Rect;           // a rounded rectangle, when Points is empty
    double Radius = 0;     // of its corners
    QList<QPointF> Points; // otherwise an open line through these points
    const char* Fill = nullptr;
    const char* Stroke = nullptr;
    double StrokeWidth = 0;
};

const QList<TShape> Shapes = {
    // the face
    {QRectF(4, 4, 56, 56), 9, {}, "#c0c0c0", "#808080", 2},
    // the trace
    {QRectF(),
     0,
     {{12, 27}, {21, 27}, {26, 14}, {32, 38}, {37, 20}, {41, 27}, {52, 27}},
     nullptr,
     "#c00000",
     4},
    // line 1 and line 2
    {QRectF(11, 42, 18, 10), 2, {}, "#00e000", "#006000", 1.5},
    {QRectF(35, 42, 18, 10), 2, {}, "#00e000", "#006000", 1.5},
};

QByteArray Number(double Value) {
    return QByteArray::number(Value, 'g', 6);
}

QByteArray Svg() {
    QByteArray svg = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                     "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" +
                     Number(Grid) + "\" height=\"" + Number(Grid) + "\" viewBox=\"0 0 " +
                     Number(Grid) + ' ' + Number(Grid) + "\">\n";
    for (const TShape& shape : Shapes) {
        const QByteArray paint = " fill=\"" + QByteArray(shape.Fill ? shape.Fill : "none") +
                                 "\" stroke=\"" + shape.Stroke + "\" stroke-width=\"" +
                                 Number(shape.StrokeWidth) + '"';
        if (shape.Points.isEmpty()) {
            svg += "  <rect x=\"" + Number(shape.Rect.x()) + "\" y=\"" + Number(shape.Rect.y()) +
                   "\" width=\"" + Number(shape.Rect.width()) + "\" height=\"" +
                   Number(shape.Rect.height()) + "\" rx=\"" + Number(shape.Radius) + '"' + paint +
                   "/>\n";
        } else {
            QByteArray points;
            for (const QPointF& p : shape.Points)
                points += (points.isEmpty() ? "" : " ") + Number(p.x()) + ',' + Number(p.y());
            svg += "  <polyline points=\"" + points + '"' + paint +
                   " stroke-linecap=\"round\" stroke-linejoin=\"round\"/>\n";
        }
    }
    return svg + "</svg>\n";
}

QImage Png(int Size) {
    QImage image(Size, Size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(Size / Grid, Size / Grid);
    for (const TShape& shape : Shapes) {
        QPen pen{QColor(QLatin1String(shape.Stroke))};
        pen.setWidthF(shape.StrokeWidth);
        pen.setCapStyle(Qt::RoundCap);
        pen.setJoinStyle(Qt::RoundJoin);
        painter.setPen(pen);
        painter.setBrush(shape.Fill ? QBrush(QColor(QLatin1String(shape.Fill))) : QBrush());
        if (shape.Points.isEmpty()) {
            painter.drawRoundedRect(shape.Rect, shape.Radius, shape.Radius);
        } else {
            QPainterPath path(shape.Points.first());
            for (qsizetype i = 1; i < shape.Points.size(); ++i)
                path.lineTo(shape.Points[i]);
            painter.drawPath(path);
        }
    }
    painter.end();
    return image;
}

bool Write(const QString& FileName, const QByteArray& Content) {
    QSaveFile file(FileName);
    if (QDir().mkpath(QFileInfo(FileName).path()) && file.open(QIODevice::WriteOnly) &&
        file.write(Content) == Content.size() && file.commit())
        return true;
    std::fprintf(stderr, "make-app-icon: cannot write %s\n", qPrintable(FileName));
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: make-app-icon OUTPUT NAME SIZE...\n");
        return 2;
    }
    const QString output = QString::fromLocal8Bit(argv[1]);
    const QString name = QString::fromLocal8Bit(argv[2]);
    if (!Write(output + QStringLiteral("/scalable/apps/") + name + QStringLiteral(".svg"), Svg()))
        return 1;
    for (int i = 3; i < argc; ++i) {
        bool ok = false;
        const int size = QByteArray(argv[i]).toInt(&ok);
        if (!ok || size < 16 || size > 1024) {
            std::fprintf(stderr, "make-app-icon: bad size %s\n", argv[i]);
            return 2;
        }
        QByteArray png;
        {
            QBuffer buffer(&png);
            buffer.open(QIODevice::WriteOnly);
            Png(size).save(&buffer, "PNG");
        }
        const QString folder = QStringLiteral("%1/%2x%2/apps/").arg(output).arg(size);
        if (png.isEmpty() || !Write(folder + name + QStringLiteral(".png"), png))
            return 1;
    }
    return 0;
}
