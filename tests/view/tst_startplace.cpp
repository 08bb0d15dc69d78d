// The start-place rule with both copies deciding at the same moment, as they do when each
// hears the other's first pose: they never stay in one spot for more than a few rounds.
#include <startplace.h>

#include <QTest>

#include <array>

namespace {

// Five places a courtyard's width apart, as a scene would give them.
constexpr std::array<StartPlace, 5> Places{{
    {-45, -115, 315}, {60, -120, 225}, {-110, 20, 0}, {100, 60, 180}, {-20, 120, 90},
}};

struct Copy {
    int place = 0;
    bool fresh = true;
    std::uint16_t ownPort = 2000;
    std::uint16_t partnerPort = 2000;
    std::string ownAddress;
    std::string partnerAddress;
    std::mt19937 draw;
};

StartPlaceView seenBy(const Copy& self, const Copy& other)
{
    const StartPlace& there = Places[std::size_t(other.place)];
    return {self.fresh, self.place, there.x, there.z, self.ownPort, self.partnerPort, self.ownAddress, self.partnerAddress};
}

bool together(const Copy& a, const Copy& b)
{
    return a.place == b.place;
}

// Rounds until the two stand apart, both deciding on what they saw at the round's start.
int roundsToPart(Copy a, Copy b, int limit)
{
    for (int round = 0; round < limit; ++round) {
        if (!together(a, b))
            return round;
        const std::optional<int> aMoves = ChooseStartPlace(seenBy(a, b), Places, a.draw);
        const std::optional<int> bMoves = ChooseStartPlace(seenBy(b, a), Places, b.draw);
        if (aMoves)
            a.place = *aMoves;
        if (bMoves)
            b.place = *bMoves;
    }
    return together(a, b) ? limit : limit - 1;
}

} // namespace

class TestStartPlace : public QObject {
    Q_OBJECT

private slots:
    void orderedCopiesPartAtOnce_data()
    {
        QTest::addColumn<int>("aPort");
        QTest::addColumn<int>("bPort");
        QTest::addColumn<QString>("aAddress");
        QTest::addColumn<QString>("bAddress");
        QTest::newRow("one machine, two listen ports") << 2000 << 2001 << QString() << QString();
        QTest::newRow("two homes, one port, public addresses known")
            << 2000 << 2000 << QStringLiteral("203.0.113.10") << QStringLiteral("203.0.113.20");
    }

    // Exactly one of the two moves, in the first round.
    void orderedCopiesPartAtOnce()
    {
        QFETCH(int, aPort);
        QFETCH(int, bPort);
        QFETCH(QString, aAddress);
        QFETCH(QString, bAddress);
        Copy a{0, true, std::uint16_t(aPort), std::uint16_t(bPort), aAddress.toStdString(), bAddress.toStdString(), {}};
        Copy b{0, true, std::uint16_t(bPort), std::uint16_t(aPort), bAddress.toStdString(), aAddress.toStdString(), {}};
        QCOMPARE(StartPlaceOrder(seenBy(a, b)), -StartPlaceOrder(seenBy(b, a)));
        QVERIFY(StartPlaceOrder(seenBy(a, b)) != 0);
        const bool aMoves = ChooseStartPlace(seenBy(a, b), Places, a.draw).has_value();
        const bool bMoves = ChooseStartPlace(seenBy(b, a), Places, b.draw).has_value();
        QVERIFY(aMoves != bMoves);
        QCOMPARE(roundsToPart(a, b, 10), 1);
    }

    // Nothing tells them apart: each copy's own random draws part them within a few rounds,
    // whatever the seeds.
    void equalCopiesPartWithinAFewRounds()
    {
        int worst = 0;
        for (std::uint32_t seed = 1; seed <= 500; ++seed) {
            Copy a{0, true, 2000, 2000, {}, {}, std::mt19937(seed)};
            Copy b{0, true, 2000, 2000, {}, {}, std::mt19937(seed * 7919u + 13u)};
            worst = std::max(worst, roundsToPart(a, b, 50));
        }
        qInfo("the worst of 500 pairs of seeds parted after %d rounds", worst);
        QVERIFY2(worst <= 8, qPrintable(QStringLiteral("took %1 rounds").arg(worst)));
    }

    void staysWhenThereIsNoReasonToMove_data()
    {
        QTest::addColumn<bool>("fresh");
        QTest::addColumn<int>("partnerPlace");
        QTest::newRow("moved already") << false << 0;
        QTest::newRow("the partner stands elsewhere") << true << 3;
    }

    void staysWhenThereIsNoReasonToMove()
    {
        QFETCH(bool, fresh);
        QFETCH(int, partnerPlace);
        Copy a{0, fresh, 2000, 2001, {}, {}, std::mt19937(1)};
        Copy b{partnerPlace, true, 2001, 2000, {}, {}, std::mt19937(2)};
        QVERIFY(!ChooseStartPlace(seenBy(a, b), Places, a.draw));
    }

    // The one that gives way never moves onto the partner.
    void givesWayToAFreePlace()
    {
        Copy a{0, true, 2001, 2000, {}, {}, {}};
        StartPlaceView view = seenBy(a, a);
        view.partnerX = Places[0].x + 20; // near place 0, out of reach of every other place
        view.partnerZ = Places[0].z + 20;
        const std::optional<int> to = ChooseStartPlace(view, Places, a.draw);
        QVERIFY(to);
        QVERIFY(*to != 0);
    }
};

QTEST_APPLESS_MAIN(TestStartPlace)
#include "tst_startplace.moc"
