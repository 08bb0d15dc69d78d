// The link under a lossy network and under a flood of datagrams.
#include "linktesting.h"

#include <receiver.h>

#include <QSignalSpy>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <exception>
#include <functional>
#include <random>
#include <string>
#include <thread>

using namespace linktesting;
using namespace Qt::StringLiterals;

class TestLinkStress : public QObject {
    Q_OBJECT

private slots:
    void lostDatagramsAreRepaired();
    void floodLeavesTheWindowResponsive();
};

void TestLinkStress::lostDatagramsAreRepaired()
{
    WindowPair pair;
    // With this seed the last two keystrokes' datagrams and the first tick after them are
    // lost: without the repeats the partner would keep "the quick brown f" for good.
    pair.a->Winsock1->setSendLoss(25, 77);
    QVERIFY(pair.connectBoth());
    QTest::keyClicks(pair.a->txtOut, u"the quick brown fox"_s);
    QVERIFY(pair.a->Winsock1->droppedCount() >= 3);
    QTRY_COMPARE_WITH_TIMEOUT(BoxText(*pair.b->txtIn), BoxText(*pair.a->txtOut), 1000);
    QTRY_COMPARE_WITH_TIMEOUT(caretText(pair.b->txtIn), caretText(pair.a->txtOut), 1000);

    // A caret moved after the typing stopped gets through the same way.
    QTest::keyClick(pair.a->txtOut, Qt::Key_Home);
    QTRY_COMPARE_WITH_TIMEOUT(caretText(pair.b->txtIn), u"0"_s, 1000);
}

namespace {

// Sends datagrams from 127.0.0.1 on a thread of its own, as fast as the machine allows, from
// the port the window sends to, as its partner does.
class Flooder {
public:
    Flooder(quint16 fromPort, quint16 toPort)
    {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in from{};
        from.sin_family = AF_INET;
        from.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        from.sin_port = htons(fromPort);
        if (fd_ >= 0 && ::bind(fd_, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0) {
            ::close(fd_);
            fd_ = -1;
        }
        to_.sin_family = AF_INET;
        to_.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        to_.sin_port = htons(toPort);
    }
    ~Flooder()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    Flooder(const Flooder&) = delete;
    Flooder& operator=(const Flooder&) = delete;
    bool isOpen() const { return fd_ >= 0; }

    void send(const std::string& datagram) const
    {
        ::sendto(fd_, datagram.data(), datagram.size(), 0, reinterpret_cast<const sockaddr*>(&to_), sizeof to_);
    }

private:
    int fd_ = -1;
    sockaddr_in to_{};
};

// A thread that is joined however the test function is left: the flag tells it to stop first,
// so that a failed check ends the test, never the process.
class JoinedThread {
public:
    template <class Body>
    explicit JoinedThread(Body&& body) : thread_(std::forward<Body>(body), std::cref(stop_)) {}
    ~JoinedThread() { join(); }
    JoinedThread(const JoinedThread&) = delete;
    JoinedThread& operator=(const JoinedThread&) = delete;
    void join()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
    }

private:
    std::atomic<bool> stop_ = false; // before thread_: it is there when the thread starts
    std::thread thread_;
};

std::string wellFormed(int i)
{
    return BuildStateMessage("flood " + std::to_string(i), 3, float(i), 2, 3, i % 360);
}

// Junk of every kind a broken or hostile sender could make, mixed with good messages.
std::string floodDatagram(int i, std::mt19937& random)
{
    switch (i % 10) {
    case 0:
        return wellFormed(i);
    case 1: { // bytes of any value, marks included
        std::string junk(1 + random() % 200, '\0');
        for (char& c : junk)
            c = char(random());
        return junk;
    }
    case 2: // the front half of a message; its end never comes
        return wellFormed(i).substr(0, 9);
    case 3: // the back half of a message
        return wellFormed(i).substr(9);
    case 4: // numbers that fit nothing
        return "\xFE" "x\xFA" "-9e99* 1e999*-1e999* 1e39* 9e18*\xFF";
    case 5: // no text end mark, no separators
        return "\xFE" "no end of text\xFF";
    case 6: // end marks only
        return std::string(50, '\xFF');
    case 7: // start marks only
        return std::string(50, '\xFE');
    case 8:
        return {};
    default: // a long one with no end mark, and stray marks
        return i % 1000 < 400 ? "\xFE" + std::string(60000, 'w') : "\xFA" "*****";
    }
}

} // namespace

void TestLinkStress::floodLeavesTheWindowResponsive()
{
    constexpr int Datagrams = 100000;
    constexpr int LongRun = 50000;   // from here, long messages that never end, one after another
    constexpr int LongRunSize = 40;  // together far longer than the receive buffer's bound
    constexpr int Finals = 10;       // well-formed, to end the flood

    const std::unique_ptr<frmMain> window = shownWindow();
    const quint16 port = freePort();
    const quint16 partnerPort = freePort();
    setUp(*window, u"127.0.0.1"_s, partnerPort, port);
    window->txtTimer->setText(u"0"_s); // the window's own ticks are not what is measured here
    click(window->cmdConnect);
    QVERIFY(window->Winsock1->isBound());

    std::size_t largestBuffer = 0;
    std::atomic<std::uint64_t> arrivals = 0;

    // The flood pauses twice until the window has read all that the kernel kept: before the
    // long run, whose parts must all arrive to reach the bound, and before the last messages,
    // which decide what the window shows at the end.
    std::atomic<bool> catchUpWanted = false;
    std::atomic<bool> caughtUp = false;
    std::atomic<bool> done = false;
    std::string failure;   // written by the sender before `done`, read after the join
    int longPartsUnseen = 0; // the same
    int ticks = 0;
    int ticksWhileFlooding = 0;
    // Dies before the variables its handlers use.
    QObject handlers;
    connect(window->Winsock1, &DatagramSocket::DataArrival, &handlers, [&] {
        ++arrivals;
        largestBuffer = std::max(largestBuffer, window->state.ReceiveBuffer.size());
    });
    QTimer heartbeat;
    heartbeat.setInterval(5);
    connect(&heartbeat, &QTimer::timeout, &handlers, [&] {
        ++ticks;
        if (!done && !catchUpWanted)
            ++ticksWhileFlooding;
        if (catchUpWanted && !window->Winsock1->hasPendingDatagrams())
            caughtUp = true;
    });
    heartbeat.start();

    Flooder flooder(partnerPort, port);
    QVERIFY(flooder.isOpen());
    using Clock = std::chrono::steady_clock;
    // Every wait of the sender is bounded, and all of them together by the whole flood's time,
    // which ends before the test stops waiting for the sender.
    constexpr auto FloodBound = std::chrono::seconds(100);
    constexpr auto CatchUpBound = std::chrono::seconds(30);
    constexpr auto LongPartBound = std::chrono::seconds(5);
    JoinedThread sender([&](const std::atomic<bool>& stop) {
        try {
            const Clock::time_point floodEnds = Clock::now() + FloodBound;
            // False when the bound or the flood's end comes first, or the test is leaving.
            const auto waitFor = [&](const auto& condition, Clock::duration bound) {
                const Clock::time_point giveUp = std::min(floodEnds, Clock::now() + bound);
                while (!condition()) {
                    if (stop || Clock::now() >= giveUp)
                        return false;
                    std::this_thread::sleep_for(std::chrono::microseconds(100));
                }
                return true;
            };
            const auto waitForTheWindow = [&](const char* before) {
                caughtUp = false;
                catchUpWanted = true;
                const bool ok = waitFor([&] { return caughtUp.load(); }, CatchUpBound);
                catchUpWanted = false;
                if (!ok && failure.empty())
                    failure = std::string("the window had not read all datagrams before ") + before + " within 30 s";
                return ok;
            };
            std::mt19937 random(2024);
            for (int i = 0; i < Datagrams - Finals; ++i) {
                if (stop || Clock::now() >= floodEnds) {
                    failure = "the flood was cut short at datagram " + std::to_string(i);
                    break;
                }
                if (i == LongRun && !waitForTheWindow("the long run"))
                    break;
                if (i >= LongRun && i < LongRun + LongRunSize) {
                    const std::uint64_t seen = arrivals;
                    flooder.send("\xFE" + std::string(60000, 'w'));
                    if (!waitFor([&] { return arrivals != seen; }, LongPartBound))
                        ++longPartsUnseen;
                    continue;
                }
                flooder.send(floodDatagram(i, random));
            }
            if (failure.empty() && waitForTheWindow("the last messages"))
                for (int i = Datagrams - Finals; i < Datagrams; ++i)
                    flooder.send(wellFormed(i));
        } catch (const std::exception& e) {
            failure = std::string("the sender threw: ") + e.what();
        } catch (...) {
            failure = "the sender threw";
        }
        done = true;
    });

    QTRY_VERIFY_WITH_TIMEOUT(done, 120000);
    sender.join();
    QVERIFY2(failure.empty(), failure.c_str());
    QTRY_COMPARE_WITH_TIMEOUT(BoxText(*window->txtIn), u"flood %1"_s.arg(Datagrams - 1), 10000);
    QCOMPARE(window->state.PartnerX, double(Datagrams - 1));
    QVERIFY(window->state.ReceiveBuffer.empty());
    QVERIFY2(ticksWhileFlooding >= 3, qPrintable(u"the heartbeat fired %1 times during the flood"_s.arg(ticksWhileFlooding)));
    QVERIFY2(largestBuffer <= ReceiveBufferBound, qPrintable(QString::number(largestBuffer)));
    QVERIFY2(largestBuffer > ReceiveBufferBound - 60001, // the long run did reach the bound
             qPrintable(u"%1 bytes at most; %2 of the long run's parts seen by no arrival within 5 s"_s
                            .arg(largestBuffer)
                            .arg(longPartsUnseen)));
    qInfo("%llu of %d datagrams arrived; the heartbeat fired %d times while the flood ran",
          static_cast<unsigned long long>(arrivals.load()), Datagrams, ticksWhileFlooding);
}

QTEST_MAIN(TestLinkStress)
#include "tst_linkstress.moc"
