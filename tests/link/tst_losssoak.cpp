// The link through a network that loses, duplicates and reorders: a scripted typist on one
// side, the other side's incoming text checked at every pause. Everything runs on a driven
// clock and seeded draws, so hundreds of pauses take a moment and a run repeats exactly.
#include <receiver.h>
#include <sender.h>

#include <QTest>

#include <map>
#include <random>
#include <string>

namespace {

constexpr LinkClockMs TickInterval = 250;
constexpr LinkClockMs Step = 5;
constexpr LinkClockMs MaxHold = 300; // the longest a datagram is on its way

// Between the two sides: each datagram is lost, or arrives once or twice, each copy after a
// delay of its own, so that later datagrams overtake earlier ones.
class LossyRelay {
public:
    LossyRelay(std::uint32_t seed, int lossPercent, int duplicatePercent, int reorderPercent)
        : draw_(seed), loss_(lossPercent), duplicate_(duplicatePercent), reorder_(reorderPercent)
    {
    }

    // True when at least one copy is on its way.
    bool send(LinkClockMs now, const std::string& datagram)
    {
        ++sent_;
        if (percent() < loss_)
            return false;
        const int copies = percent() < duplicate_ ? 2 : 1;
        for (int i = 0; i < copies; ++i) {
            const LinkClockMs delay = 1 + (percent() < reorder_ ? LinkClockMs(draw_() % (MaxHold - 1)) : 0);
            inFlight_.emplace(now + delay, datagram);
        }
        return true;
    }

    template <class Deliver>
    void deliverDue(LinkClockMs now, Deliver&& deliver)
    {
        while (!inFlight_.empty() && inFlight_.begin()->first <= now) {
            deliver(inFlight_.begin()->second);
            inFlight_.erase(inFlight_.begin());
        }
    }

    int sent() const { return sent_; }

private:
    int percent() { return int(draw_() % 100); }

    std::mt19937 draw_;
    int loss_;
    int duplicate_;
    int reorder_;
    int sent_ = 0;
    std::multimap<LinkClockMs, std::string> inFlight_;
};

struct SoakFigures {
    int pauses = 0;
    int beyondBound = 0;
    LinkClockMs worst = 0; // from the start of a pause until the partner shows the same text
    // What holds whatever the draws: the partner is equal once a whole text sent in the pause
    // has arrived that the network did not lose and that no older message can overtake (sent
    // when all that went before it has arrived or is lost) ...
    int lateAfterArrival = 0;
    // ... and in a pause the whole text goes out at least once a resync period (at the next
    // tick), so each one lost costs at most one period more.
    LinkClockMs widestGap = 0;
};

// Bursts of typing (a keystroke every 40-200 ms; now and then a deletion), each followed by a
// pause as long as the bound plus a little; at every pause the receiving side must show the
// typed text and caret within `bound`.
SoakFigures soak(std::uint32_t seed, int pauses, LinkClockMs bound, bool ticks)
{
    SoakFigures figures;
    LossyRelay relay(seed, 25, 25, 25);
    std::mt19937 typist(seed ^ 0x5eedu);
    TextRepair repair;
    repair.resync();
    const LocalPoseValues pose{1, 2, 3, 0};
    std::string typed;
    std::string buffer;
    PartnerPose partnerPose;
    std::string shown;
    std::int64_t shownCaret = -1;

    LinkClockMs now = 0;
    LinkClockMs nextTick = TickInterval;
    LinkClockMs lastWholeText = -1;   // when the whole text last went out
    LinkClockMs firstArriving = -1;   // in this pause: when the first such whole text went out
    bool inPause = false;
    LinkClockMs pauseStart = 0;
    const auto send = [&](bool textChanged) {
        const OutgoingMessage out =
            ComposeOutgoing(repair, typed, std::int64_t(typed.size()), pose, textChanged, now, 65507);
        if (out.bytes.empty())
            return;
        const bool onItsWay = relay.send(now, out.bytes);
        if (out.wantedText && !out.tooLong) {
            if (inPause && lastWholeText >= 0)
                figures.widestGap = std::max(figures.widestGap, now - lastWholeText);
            lastWholeText = now;
            if (inPause && onItsWay && firstArriving < 0 && now >= pauseStart + MaxHold)
                firstArriving = now;
        }
    };
    const auto runUntil = [&](LinkClockMs until, LinkClockMs* equalSince) {
        for (; now < until; now += Step) {
            if (ticks && now >= nextTick) {
                send(false);
                nextTick += TickInterval;
            }
            relay.deliverDue(now, [&](const std::string& datagram) {
                const Arrival arrival = TakeDatagram(buffer, datagram, partnerPose);
                if (arrival.shown) {
                    shown = arrival.shown->text;
                    shownCaret = arrival.shown->caret;
                }
            });
            if (equalSince && *equalSince < 0 && shown == typed && shownCaret == std::int64_t(typed.size()))
                *equalSince = now;
        }
    };

    for (int pause = 0; pause < pauses; ++pause) {
        const int keys = 1 + int(typist() % 12);
        inPause = false;
        for (int k = 0; k < keys; ++k) {
            runUntil(now + 40 + LinkClockMs(typist() % 160), nullptr);
            if (!typed.empty() && typist() % 6 == 0)
                typed.pop_back();
            else
                typed.push_back(char('a' + typist() % 26));
            send(true);
        }
        pauseStart = now;
        inPause = true;
        firstArriving = -1;
        LinkClockMs equalSince = -1;
        runUntil(now + bound + 1000, &equalSince);
        const LinkClockMs arrivedBy = firstArriving + MaxHold + Step;
        if (firstArriving >= 0 && arrivedBy <= now && (equalSince < 0 || equalSince > arrivedBy))
            ++figures.lateAfterArrival;
        ++figures.pauses;
        const LinkClockMs lag = equalSince < 0 ? bound + 1000 : equalSince - pauseStart;
        figures.worst = std::max(figures.worst, lag);
        if (equalSince < 0 || lag > bound)
            ++figures.beyondBound;
    }
    return figures;
}

} // namespace

class TestLossSoak : public QObject {
    Q_OBJECT

private slots:
    // At 25 % loss with 25 % duplicates and reordering, every pause is mended within three
    // resync periods: an edit and its repair ticks may all be lost, and so may a periodic tick,
    // but not every one of them for long.
    void everyPauseEqualWithinTheBound_data()
    {
        QTest::addColumn<std::uint32_t>("seed");
        QTest::newRow("seed 1") << 1u;
        QTest::newRow("seed 2") << 2u;
        QTest::newRow("seed 3") << 3u;
    }

    void everyPauseEqualWithinTheBound()
    {
        QFETCH(std::uint32_t, seed);
        const LinkClockMs bound = 3 * TextRepair::ResyncPeriod;
        const SoakFigures figures = soak(seed, 500, bound, true);
        qInfo("%d pauses, the worst equal after %lld ms", figures.pauses, static_cast<long long>(figures.worst));
        QCOMPARE(figures.pauses, 500);
        QCOMPARE(figures.lateAfterArrival, 0);
        QVERIFY(figures.widestGap <= TextRepair::ResyncPeriod + TickInterval);
        QVERIFY2(figures.beyondBound == 0,
                 qPrintable(QStringLiteral("%1 pauses not equal within %2 ms (worst %3 ms)")
                                .arg(figures.beyondBound)
                                .arg(bound)
                                .arg(figures.worst)));
    }

    // Three periods is a bound for those draws; what holds for any is that a pause ends with the
    // first whole text the network lets through, and that one goes out at least every period,
    // so k lost in a row cost k periods. Many seeds, hundreds of thousands of datagrams.
    void eachLostWholeTextCostsAtMostOnePeriod()
    {
        for (std::uint32_t seed = 100; seed < 140; ++seed) {
            const SoakFigures figures = soak(seed, 500, 3 * TextRepair::ResyncPeriod, true);
            QVERIFY2(figures.lateAfterArrival == 0,
                     qPrintable(QStringLiteral("seed %1: %2 pauses not equal once a whole text had arrived")
                                    .arg(seed)
                                    .arg(figures.lateAfterArrival)));
            QVERIFY2(figures.widestGap <= TextRepair::ResyncPeriod + TickInterval,
                     qPrintable(QStringLiteral("seed %1: the whole text went out %2 ms apart in a pause")
                                    .arg(seed)
                                    .arg(figures.widestGap)));
        }
    }

    // The same network without ticks: what is lost with an edit stays lost until the next
    // edit, so the soak sees it, which is what the ticks are for.
    void withoutTicksSomePausesStayWrong()
    {
        const SoakFigures figures = soak(1, 300, 3 * TextRepair::ResyncPeriod, false);
        QVERIFY(figures.beyondBound > 0);
    }
};

QTEST_MAIN(TestLossSoak)
#include "tst_losssoak.moc"
