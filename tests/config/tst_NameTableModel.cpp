#include "IniFile.h"
#include "NameTableModel.h"
#include "TestFiles.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QStringList Texts(const QAbstractItemModel& Model) {
    QStringList texts;
    for (int row = 0; row < Model.rowCount(); ++row)
        texts << Model.index(row, 0).data().toString();
    return texts;
}

} // namespace

class TestNameTableModel : public QObject {
    Q_OBJECT
private slots:
    void rowsFollowTheFile();
    void refusedWriteLeavesTheRows();
};

void TestNameTableModel::rowsFollowTheFile() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("Vigilon.ini"));
    testfiles::WriteBytes(path, "[MSN-Mapping]\r\n1=Fax\r\n"
                                "[Number-Mapping]\r\n0815=Home\r\n12345=\r\n");
    TIniFile file(path);
    TNameTableModel model(file, "Number-Mapping");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    const auto stored = [&](const char* Key) {
        return TIniFile(path).ReadString("Number-Mapping", Key, "(none)");
    };

    model.Reload();
    QCOMPARE(Texts(model), (QStringList{"0815 > Home", "12345 > "}));
    QCOMPARE(model.index(1, 0).data(TNameTableModel::KeyRole).toByteArray(), "12345");

    // A key listed with an empty name keeps its row; a new one is appended.
    QCOMPARE(model.Add("12345", "Office"), 1);
    QCOMPARE(model.Add("555", "Shop"), 2);
    QCOMPARE(Texts(model), (QStringList{"0815 > Home", "12345 > Office", "555 > Shop"}));
    QCOMPARE(stored("12345"), "Office");
    QCOMPARE(stored("555"), "Shop");

    model.Modify(0, "House");
    QCOMPARE(stored("0815"), "House");
    model.Remove(1);
    QCOMPARE(Texts(model), (QStringList{"0815 > House", "555 > Shop"}));
    QCOMPARE(stored("12345"), "(none)");

    // Another hand on the file: the next reload shows it, a question sees it at once.
    TIniFile(path).WriteString("Number-Mapping", "777", "Door");
    QCOMPARE(model.StoredName("777"), "Door");
    QCOMPARE(model.rowCount(), 2);
    model.Reload();
    QCOMPARE(Texts(model), (QStringList{"0815 > House", "555 > Shop", "777 > Door"}));
    // The other table is not touched.
    QCOMPARE(TIniFile(path).ReadString("MSN-Mapping", "1", ""), "Fax");
}

void TestNameTableModel::refusedWriteLeavesTheRows() {
    QTemporaryDir dir;
    // A settings file in a folder that is not there cannot be written.
    TIniFile file(dir.filePath(QStringLiteral("gone/Vigilon.ini")));
    TNameTableModel model(file, "MSN-Mapping");
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.Reload();
    QCOMPARE(model.rowCount(), 0);
    QVERIFY_THROWS_EXCEPTION(std::exception, model.Add("1", "Fax"));
    QCOMPARE(model.rowCount(), 0);
}

QTEST_GUILESS_MAIN(TestNameTableModel)
#include "tst_NameTableModel.moc"
