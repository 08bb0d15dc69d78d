// The partner's presence and the sender's resync rule, on a clock driven by hand.
#include <presence.h>
#include <sender.h>

#include <QTest>

#include <tuple>
#include <vector>

namespace {

// One step of a script: at `at` ms, a tick (t), a text change (x), a refusal (r), or a look
// (?) that expects `expected`.
struct Step {
    // states() plays the steps in vector order without sorting, so a script lists its times in
    // ascending order. Two steps may share a time, as a look just before and just after a message
    // does.
    LinkClockMs at;
    char what;
    // Read only for a look; the other steps leave the default in place and it is never compared.
    PresenceState expected = PresenceState::Offline;
};

using Script = std::vector<Step>;

// Ticks every `interval` ms from `from` up to and including `to`.
Script ticks(LinkClockMs from, LinkClockMs to, LinkClockMs interval)
{
    Script script;
    // Because `to` is included, ticks(6000, 6000, 1) yields exactly one tick. The interval must be
    // positive or the loop never ends.
    for (LinkClockMs t = from; t <= to; t += interval)
        script.push_back({t, 't'});
    return script;
}

// + binds tighter than <<, so the parts of a row are joined into one Script before the row
// receives it. `a` is taken by value and extended, and the times in `b` should follow those in
// `a`.
Script operator+(Script a, const Script& b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

Step look(LinkClockMs at, PresenceState expected)
{
    return {at, '?', expected};
}

const char* name(PresenceState state)
{
    switch (state) {
    case PresenceState::Offline: return "offline";
    case PresenceState::Waiting: return "waiting";
    case PresenceState::Here: return "here";
    case PresenceState::Silent: return "silent";
    case PresenceState::Quiet: return "quiet";
    case PresenceState::Refused: return "refused";
    }
    return "?";
}

} // namespace

// The test table stores its cells by metatype, which addColumn<Script> and QFETCH rely on. The
// macro specialises a Qt template, so it stands outside the unnamed namespace.
Q_DECLARE_METATYPE(Script)

class TestPresence : public QObject {
    Q_OBJECT

private slots:
    void states_data()
    {
        using S = PresenceState;
        QTest::addColumn<Script>("script");

        QTest::newRow("waiting until the first message, then here")
            << Script{look(0, S::Waiting), look(60000, S::Waiting), {60001, 't'}, look(60001, S::Here)};
        // 250 ms ticks: 1.5 ticks is under the floor, so silence starts after 1 s.
        QTest::newRow("silent after the floor at fast ticks")
            << ticks(0, 2000, 250) + Script{look(3000, S::Here), look(3001, S::Silent), look(9000, S::Silent)};
        // 2 s ticks: silent after 3 s, not sooner.
        QTest::newRow("silent after 1.5 ticks at slow ticks")
            << ticks(0, 10000, 2000) + Script{look(12900, S::Here), look(13001, S::Silent)};
        // One lost tick among 2 s ticks: the usual spacing is still 2 s once they go on.
        QTest::newRow("one slow spacing does not move the rhythm")
            << ticks(0, 10000, 2000) + ticks(14000, 18000, 2000) + Script{look(21000, S::Here), look(21001, S::Silent)};
        // Silence has held since 3001, and a message at 5000 ends it within the same millisecond.
        QTest::newRow("here again with the next message")
            << ticks(0, 2000, 250) + Script{look(5000, S::Silent), {5000, 't'}, look(5000, S::Here)};
        // Were the 10 ms spacings between edits counted, the limit would fall to the 1 s floor and
        // the partner would be silent well before 13000. With the 2 s rhythm kept, the last edit
        // at 10080 plus 3000 gives 13080 as the last moment of Here.
        QTest::newRow("keystrokes do not shorten the rhythm")
            << ticks(0, 10000, 2000) + Script{{10010, 'x'}, {10020, 'x'}, {10030, 'x'}, {10040, 'x'},
                                             {10050, 'x'}, {10060, 'x'}, {10070, 'x'}, {10080, 'x'},
                                             look(13000, S::Here), look(13081, S::Silent)};
        // With no tick to set a rhythm, a fixed 5 s applies: 900 + 5000 = 5900 is still Here.
        QTest::newRow("a partner without ticks is quiet, not silent")
            << Script{{0, 'x'}, {300, 'x'}, {900, 'x'}, look(5900, S::Here), look(5901, S::Quiet)};
        // The latest spacing, 2000 to 6000, stretches the limit: 1.5 x 4000 = 6000, so Here lasts
        // until 12000. The 250 ms rhythm alone would end it at 7000.
        QTest::newRow("a partner who slowed down is not silent at once")
            << ticks(0, 2000, 250) + ticks(6000, 6000, 1) + Script{look(12000, S::Here), look(12001, S::Silent)};
        // Silence outranks a refusal: the last tick at 1000 plus the 1 s floor ends at 2000, and
        // neither the refusal at 1100 nor a new one at 2500 hides the silence after that.
        QTest::newRow("refused while still heard, silent once not")
            << ticks(0, 1000, 250) + Script{{1100, 'r'}, look(1100, S::Refused), look(2000, S::Refused),
                                            look(2001, S::Silent), {2500, 'r'}, look(2500, S::Silent)};
        // A refusal counts for less than 2 s, and a later one renews it: 1500 + 2000 = 3500 is
        // already Waiting again.
        QTest::newRow("refused before the first message lasts while refusals come")
            << Script{{0, 'r'}, {1500, 'r'}, look(3499, S::Refused), look(3500, S::Waiting)};
        // The refusal at 0 would hold until 2000, but a message that comes after it clears it at
        // once.
        QTest::newRow("refused before the partner listens, then here at once")
            << Script{{0, 'r'}, look(10, S::Refused), {500, 't'}, look(500, S::Here)};
    }

    void states()
    {
        QFETCH(Script, script);
        Presence presence;
        QCOMPARE(presence.state(0), PresenceState::Offline);
        presence.start(0);
        for (const Step& step : script) {
            switch (step.what) {
            case 't': presence.messageArrived(step.at, false); break;
            case 'x': presence.messageArrived(step.at, true); break;
            case 'r': presence.refused(step.at); break;
            // Any letter other than t, x and r is taken as a look.
            default:
                QVERIFY2(presence.state(step.at) == step.expected,
                         qPrintable(QStringLiteral("at %1 ms: %2, expected %3")
                                        .arg(step.at)
                                        .arg(name(presence.state(step.at)), name(step.expected))));
            }
        }
        presence.stop();
        QCOMPARE(presence.state(100000), PresenceState::Offline);
    }

    // The window sleeps until nextChange(): waking then must always find what changed (the
    // state, the whole seconds of silence or whether a refusal is recent), and nothing changes
    // between two wake-ups.
    void nextChangeFindsEveryChange()
    {
        Presence presence;
        presence.start(0);
        for (LinkClockMs t = 0; t <= 2000; t += 250)
            presence.messageArrived(t, false);
        presence.refused(2100);
        // silentFor() is asked only in the Silent state and cut to whole seconds; otherwise each
        // passing millisecond would count as a change.
        const auto seen = [&](LinkClockMs t) {
            return std::tuple(presence.state(t), presence.state(t) == PresenceState::Silent ? presence.silentFor(t) / 1000 : 0,
                              presence.refusedRecently(t));
        };
        LinkClockMs now = 2100;
        int wakeUps = 0;
        while (const std::optional<LinkClockMs> next = presence.nextChange(now)) {
            // A wake-up that is not later than now would make a sleeping caller spin without
            // getting any further.
            QVERIFY(*next > now);
            for (LinkClockMs t = now + 1; t < *next; t += 7)
                QVERIFY2(seen(t) == seen(now), qPrintable(QStringLiteral("changed at %1 before the wake-up at %2").arg(t).arg(*next)));
            QVERIFY2(seen(*next) != seen(now), qPrintable(QStringLiteral("nothing changed at %1").arg(*next)));
            now = *next;
            // Silence goes on being counted for as long as nothing arrives, so the loop needs a
            // limit of its own. Should nextChange() run dry earlier, the count below falls short
            // and the test fails.
            if (++wakeUps == 10)
                break;
        }
        QCOMPARE(wakeUps, 10); // silence keeps counting in whole seconds
        QCOMPARE(presence.state(now), PresenceState::Silent);
    }

    void cameBackAsksForTheText()
    {
        Presence presence;
        QVERIFY(!presence.messageArrived(0, false)); // not connected: nothing to tell
        presence.start(0);
        QVERIFY(presence.messageArrived(100, true)); // the first message
        QVERIFY(!presence.messageArrived(350, false));
        QVERIFY(!presence.messageArrived(600, false));
        QVERIFY(presence.messageArrived(9000, false)); // after a silence
        QVERIFY(!presence.messageArrived(9250, false));
        presence.refused(9300);
        QVERIFY(!presence.messageArrived(9500, false)); // still heard: they never left
        presence.refused(9600);
        // The last message was at 9500, so silence began after 10500; the refusal at 9600 does not
        // count as hearing the partner.
        QVERIFY(presence.messageArrived(12000, false)); // silent again: back now
    }

    void hearingPartnerWhileRefused()
    {
        Presence presence;
        presence.start(0);
        for (LinkClockMs t = 0; t <= 1000; t += 250)
            presence.messageArrived(t, false);
        presence.refused(1010);
        QCOMPARE(presence.state(1020), PresenceState::Refused);
        QVERIFY(presence.hearingPartner(1020));
        // The last tick at 1000 is past the 1 s floor by now, so the partner is no longer heard,
        // however recent the refusal is.
        QVERIFY(!presence.hearingPartner(2500));
    }
};

class TestResync : public QObject {
    Q_OBJECT

private slots:
    // Ticks every 250 ms from 250 on; which of them carry the whole text.
    void ticksThatCarryText_data()
    {
        QTest::addColumn<bool>("connectResync");
        QTest::addColumn<LinkClockMs>("editAt");    // -1: no edit
        QTest::addColumn<LinkClockMs>("resyncAt");  // -1: partner never comes back
        QTest::addColumn<QList<LinkClockMs>>("expected"); // up to 12 s

        QTest::newRow("after connect, then every 5 s")
            << true << LinkClockMs(-1) << LinkClockMs(-1) << QList<LinkClockMs>{250, 5250, 10250};
        // The edit at 1100 makes the next three ticks carry the text. The 5 s then run from the
        // last of these, 1750 + 5000 = 6750, and not from the edit itself.
        QTest::newRow("repair ticks after an edit, the period counts from it")
            << true << LinkClockMs(1100) << LinkClockMs(-1)
            << QList<LinkClockMs>{250, 1250, 1500, 1750, 6750, 11750};
        // The resync at 3100 is served by the tick at 3250 and restarts the period, so 5250
        // carries nothing and 8250 is next.
        QTest::newRow("the partner comes back")
            << true << LinkClockMs(-1) << LinkClockMs(3100) << QList<LinkClockMs>{250, 3250, 8250};
    }

    void ticksThatCarryText()
    {
        QFETCH(bool, connectResync);
        QFETCH(LinkClockMs, editAt);
        QFETCH(LinkClockMs, resyncAt);
        QFETCH(QList<LinkClockMs>, expected);

        TextRepair repair;
        if (connectResync)
            repair.resync();
        QList<LinkClockMs> carried;
        std::int64_t caret = 0;
        for (LinkClockMs t = 250; t <= 12000; t += 250) {
            // An event falls in the interval just before its tick: 1100 is handled ahead of the
            // tick at 1250. The first interval starts at 0, so -1 never matches.
            if (editAt >= t - 250 && editAt < t)
                repair.textChanged(++caret, editAt);
            if (resyncAt >= t - 250 && resyncAt < t)
                repair.resync();
            // Asked exactly once per tick, because a call that answers true also changes what
            // later calls answer.
            if (repair.tickCarriesText(caret, t))
                carried << t;
        }
        QCOMPARE(carried, expected);
    }

    void caretMoveStartsRepair()
    {
        TextRepair repair;
        QVERIFY(repair.tickCarriesText(0, 0)); // a new sender has never sent the text
        QVERIFY(!repair.tickCarriesText(0, 250));
        // The caret moves from 0 to 4 without textChanged() being called, and that alone gives
        // three ticks with text, as an edit does: 500, 750 and 1000.
        QVERIFY(repair.tickCarriesText(4, 500));
        QVERIFY(repair.tickCarriesText(4, 750));
        QVERIFY(repair.tickCarriesText(4, 1000));
        QVERIFY(!repair.tickCarriesText(4, 1250));
    }
};

// QTEST_MAIN would run a single test class, so this main runs both in turn. Or-ing the results
// keeps a failure of the first visible in the exit status while the second still runs.
int main(int argc, char** argv)
{
    int status = 0;
    {
        TestPresence test;
        status |= QTest::qExec(&test, argc, argv);
    }
    {
        TestResync test;
        status |= QTest::qExec(&test, argc, argv);
    }
    return status;
}

#include "tst_presence.moc"
