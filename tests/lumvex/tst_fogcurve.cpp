// The fog curve the software renderer reads from a table: exp(-x) within a small fraction of a
// colour step everywhere it is used, and sane values where the depth is no number at all.
#include "pixelmath.h"

#include <QtTest>

#include <cmath>
#include <limits>

using namespace lumvex;

class TestFogCurve : public QObject {
    Q_OBJECT

private slots:
    void followsTheExponential();
    void endsAndBrokenInput_data();
    void endsAndBrokenInput();

private:
    NegativeExp negativeExp;
};

void TestFogCurve::followsTheExponential()
{
    // Steps that fall between the table's entries, on them, and up to its very end.
    double worst = 0, worstAt = 0;
    for (int k = 0; k <= 160000; ++k) {
        const float x = std::min(float(k) * 1e-4f, std::nextafter(NegativeExp::Reach, 0.0f));
        const double error = std::abs(double(negativeExp(x)) - std::exp(-double(x)));
        if (error > worst) {
            worst = error;
            worstAt = x;
        }
    }
    // A colour channel is 255 steps: the fog share may be off by far less than one of them.
    QVERIFY2(worst < 4e-5, qPrintable(QStringLiteral("off by %1 at %2").arg(worst).arg(worstAt)));
}

void TestFogCurve::endsAndBrokenInput_data()
{
    constexpr float inf = std::numeric_limits<float>::infinity();
    QTest::addColumn<float>("x");
    QTest::addColumn<float>("expected");
    QTest::newRow("no depth") << 0.0f << 1.0f;
    QTest::newRow("behind the eye") << -3.0f << 1.0f;
    QTest::newRow("minus infinity") << -inf << 1.0f;
    QTest::newRow("at the table's end") << NegativeExp::Reach << 0.0f;
    QTest::newRow("far beyond") << 1e30f << 0.0f;
    QTest::newRow("infinity") << inf << 0.0f;
    QTest::newRow("not a number") << std::numeric_limits<float>::quiet_NaN() << 0.0f;
}

void TestFogCurve::endsAndBrokenInput()
{
    QFETCH(float, x);
    QFETCH(float, expected);
    const float y = negativeExp(x);
    QVERIFY2(std::abs(y - expected) < 1e-6f, qPrintable(QString::number(double(y))));
}

QTEST_APPLESS_MAIN(TestFogCurve)
#include "tst_fogcurve.moc"
