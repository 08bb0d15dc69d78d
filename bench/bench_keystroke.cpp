// What one keystroke costs each side as the text grows, and how long one long incoming message
// keeps the window from its events; each figure beside what the toolkit and the kernel take
// alone for the same text in the same run.
//
// Keystroke/<shape>/<size>/...: a text of 1 KB, 10 KB or 60 KB already in the box, either one
// paragraph ("single") or broken into lines of about 60 characters ("lines").
//   Sender      a shown window, Online to a plain socket on 127.0.0.1; QTest::keyClick types a
//               letter into txtOut at the end of the text, the next iteration a backspace.
//               Time: wall clock from the key event until the event loop has run the work the
//               key left behind (the repaint), the datagram written on the way.
//               to_datagram_us: key event until the datagram is written (the key event's own
//               delivery: edit, layout, textChanged, encoding, send). cpu_us: process CPU time
//               over the whole.
//   Receiver    a second shown window, Online to a plain QUdpSocket bound on 127.0.0.1 at the
//               port the window sends to (the window takes only datagrams from there); the
//               socket sends the state message of the text with one letter more, then of the
//               text again. Time: wall clock from the datagram written until txtIn shows it
//               and the event loop has run the work left behind (the repaint).
//               to_text_us: until txtIn holds the new text and caret. cpu_us: process CPU.
//   RawUdpOneWay          one datagram of the same size through the loopback kernel path,
//                         half a round trip, no event loop.
//   PlainBoxKeystroke     the same keystrokes into a bare QPlainTextEdit of txtIn's size and
//                         font holding the same text: the toolkit's own share of a keystroke.
//   PlainBoxSetPlainText  setPlainText of the same text into that bare box, and its repaint.
//   ViewWords             the share of the receiver's keystroke that is the 3D view's: the
//                         partner's words (the text with one letter more, then the text again)
//                         handed to the view of a shown window, as each message does, which
//                         draws a frame for them while it is not rendering.
//
// ShowIncoming/<size>/<text>/...: one incoming message of a single line (no line breaks) of
// 65,000 or 921,600 (900 KB) characters into a fresh window: "words" as above, or "unbroken",
// letters with no space to wrap at (the costliest line to lay out, and what a hostile sender
// would pick). Each iteration runs in a child process
// of this program so that a show that takes longer than the cap (120 s) is reported as such
// and killed instead of holding up the run. A message longer than one datagram is sent in
// datagrams of MaxDatagramPayload bytes; all but the last are read by the window first, and
// the clock starts when the last one is written.
//   Window        time: from the last datagram written until txtIn shows the text.
//                 frozen_s: the longest single turn of the event loop in that time (the window
//                 answers no input, timer or repaint meanwhile). with_paint_s: until the
//                 repaint after it has run too.
//   RawUdpOneWay, PlainBoxSetPlainText as above, for the same text (the raw datagrams in the
//                 same chunks; setPlainText in a child under the same cap).
//
// Run pinned to one core, for example
//   taskset -c 11 bench_keystroke --benchmark_repetitions=3 --benchmark_report_aggregates_only=true
#include "loopback.h"

#include <datagramsocket.h>
#include <boxtext.h>
#include <frmmain.h>
#include <lumvex/lumvex.h>
#include <statemessage.h>

#include <QApplication>
#include <QCheckBox>
#include <QLineEdit>
#include <QNetworkDatagram>
#include <QPlainTextEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>
#include <QTextCursor>
#include <QUdpSocket>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// The whole run of one child, from its start to its answer; the show itself is measured inside.
constexpr int ChildCapMs = 120000;
constexpr const char* ChildFlag = "--keystroke-child";

double seconds(Clock::duration d)
{
    return std::chrono::duration<double>(d).count();
}

double processCpuSeconds()
{
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return double(t.tv_sec) + double(t.tv_nsec) * 1e-9;
}

// ---- texts ----

// SingleLine and Lines are words of varied length, so that the box wraps and shapes the text
// as it would a user's; Unbroken is one paragraph of letters with no space to wrap at, the
// hardest single line for the box to lay out (what a hostile sender would send).
enum class Shape { SingleLine, Lines, Unbroken };

QString boxText(int length, Shape shape)
{
    if (shape == Shape::Unbroken) {
        QString text(length, u'a');
        for (int i = 0; i < length; ++i)
            text[i] = QChar(u'a' + i % 26);
        return text;
    }
    static const char* const words[] = {"meet", "me", "by", "the", "fountain", "then", "we", "walk", "to",
                                        "old", "tower", "and", "look", "over", "valley", "before", "dusk"};
    QString text;
    text.reserve(length);
    int lineStart = 0;
    for (std::size_t i = 0; text.size() < length; ++i) {
        if (!text.isEmpty()) {
            const bool breakLine = shape == Shape::Lines && text.size() - lineStart >= 60;
            text += breakLine ? u'\n' : u' ';
            if (breakLine)
                lineStart = int(text.size());
        }
        text += QLatin1String(words[(i * 7 + i / 5) % std::size(words)]);
    }
    text.truncate(length);
    return text;
}

// The text as the wire carries it: ASCII as it stands, line breaks as CR LF.
std::string wireText(const QString& box)
{
    std::string wire;
    wire.reserve(std::size_t(box.size()) + std::size_t(box.size() / 50));
    for (QChar c : box) {
        if (c == u'\n')
            wire += "\r\n";
        else
            wire += char(c.unicode());
    }
    return wire;
}

std::string messageFor(const std::string& wire)
{
    return BuildStateMessage(wire, std::int32_t(wire.size()), 1.5f, -2.25f, 3, 45);
}

// ---- windows and sockets ----

// Processes what the last event left behind: the box's repaint is posted while the event is
// handled and runs at the next turn of the loop.
void runPostedWork()
{
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    QCoreApplication::processEvents(QEventLoop::AllEvents);
}

// A shown window Online to a plain socket on 127.0.0.1, with no ticks: every datagram that
// goes out is a text change.
struct WindowWithPeer {
    std::unique_ptr<frmMain> window = std::make_unique<frmMain>();
    QUdpSocket peer;

    bool connect()
    {
        if (!peer.bind(QHostAddress::LocalHost, 0))
            return false;
        window->show();
        if (!QTest::qWaitForWindowExposed(window.get()))
            return false;
        window->txtTimer->setText(QStringLiteral("0"));
        window->txtAddress->setText(QStringLiteral("127.0.0.1"));
        window->txtRemotePort->setText(QString::number(peer.localPort()));
        window->txtBindPort->setText(QString::number(freePort()));
        window->cmdConnect->click();
        return QTest::qWaitFor([this] { return window->chkOnline->isChecked(); }, 10000) &&
               window->Winsock1->isBound();
    }
    quint16 windowPort() const { return window->Winsock1->localPort(); }
    // What the window sent to its partner so far; each is read and dropped.
    int drain()
    {
        int count = 0;
        while (peer.hasPendingDatagrams()) {
            peer.receiveDatagram(0);
            ++count;
        }
        return count;
    }
    bool send(const std::string& bytes)
    {
        return peer.writeDatagram(bytes.data(), qint64(bytes.size()), QHostAddress::LocalHost, windowPort()) ==
               qint64(bytes.size());
    }
};

// A bare box made as the window makes its text boxes, shown at txtIn's size in the window's font.
std::unique_ptr<QPlainTextEdit> plainBox()
{
    auto box = std::make_unique<QPlainTextEdit>();
    QFont small = box->font();
    small.setPixelSize(10);
    box->setFont(small);
    box->resize(273, 65);
    box->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    box->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    box->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    box->show();
    if (!QTest::qWaitForWindowExposed(box.get()))
        qWarning("box not exposed");
    return box;
}

void putCaretAtEnd(QPlainTextEdit* box)
{
    QTextCursor end = box->textCursor();
    end.movePosition(QTextCursor::End);
    box->setTextCursor(end);
}

// A letter, then a backspace: the text keeps its length from one pair to the next.
void typeKey(QWidget* box, bool append)
{
    if (append)
        QTest::keyClick(box, Qt::Key_Y);
    else
        QTest::keyClick(box, Qt::Key_Backspace);
}

// ---- keystrokes ----

void senderKeystroke(benchmark::State& state, int length, Shape shape)
{
    WindowWithPeer side;
    if (!side.connect()) {
        state.SkipWithError("cannot bring the window Online on 127.0.0.1");
        return;
    }
    QPlainTextEdit* box = side.window->txtOut;
    box->setPlainText(boxText(length, shape));
    putCaretAtEnd(box);
    box->setFocus();
    runPostedWork();
    if (!side.peer.waitForReadyRead(5000)) {
        state.SkipWithError("the window sent no text");
        return;
    }
    side.drain();

    std::vector<double> toDatagram, cpu, whole;
    int sent = 0;
    bool append = true;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        typeKey(box, append);
        const auto written = Clock::now();
        runPostedWork();
        const auto done = Clock::now();
        const double cpuDone = processCpuSeconds();
        state.SetIterationTime(seconds(done - start));
        whole.push_back(seconds(done - start));
        toDatagram.push_back(seconds(written - start));
        cpu.push_back(cpuDone - cpuStart);
        append = !append;
        if (!side.peer.hasPendingDatagrams())
            side.peer.waitForReadyRead(1000);
        sent += side.drain();
    }
    if (sent < int(state.iterations()))
        state.SkipWithError("a keystroke sent no datagram");
    state.counters["median_us"] = median(whole) * 1e6;
    state.counters["to_datagram_us"] = median(toDatagram) * 1e6;
    state.counters["cpu_us"] = median(cpu) * 1e6;
}

void receiverKeystroke(benchmark::State& state, int length, Shape shape)
{
    WindowWithPeer side;
    if (!side.connect()) {
        state.SkipWithError("cannot bring the window Online on 127.0.0.1");
        return;
    }
    frmMain* window = side.window.get();
    const QString text = boxText(length, shape);
    const std::string messages[] = {messageFor(wireText(text + u'y')), messageFor(wireText(text))};
    const QString shownTexts[] = {text + u'y', text};

    // Runs just after the window's own handler: at the read that changed txtIn, the moment it
    // holds the new text and caret.
    Clock::time_point shownAt;
    QObject::connect(window->Winsock1, &DatagramSocket::ArrivalsRead, window, [&shownAt] { shownAt = Clock::now(); });
    side.send(messages[1]);
    if (!QTest::qWaitFor([&] { return BoxText(*window->txtIn) == text; }, 10000)) {
        state.SkipWithError("the window does not show the partner's text");
        return;
    }
    runPostedWork();
    side.drain();

    std::vector<double> toText, cpu, whole;
    std::size_t next = 0;
    for (auto _ : state) {
        const int revision = window->txtIn->document()->revision();
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        side.send(messages[next]);
        while (window->txtIn->document()->revision() == revision && seconds(Clock::now() - start) < 30)
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        const auto shown = shownAt;
        runPostedWork();
        const auto done = Clock::now();
        const double cpuDone = processCpuSeconds();
        state.SetIterationTime(seconds(done - start));
        whole.push_back(seconds(done - start));
        toText.push_back(seconds(shown - start));
        cpu.push_back(cpuDone - cpuStart);
        next = 1 - next;
        side.drain();
    }
    if (BoxText(*window->txtIn) != shownTexts[1 - next])
        state.SkipWithError("txtIn shows another text");
    state.counters["median_us"] = median(whole) * 1e6;
    state.counters["to_text_us"] = median(toText) * 1e6;
    state.counters["cpu_us"] = median(cpu) * 1e6;
}

void plainBoxKeystroke(benchmark::State& state, int length, Shape shape)
{
    const auto box = plainBox();
    box->setPlainText(boxText(length, shape));
    putCaretAtEnd(box.get());
    box->setFocus();
    runPostedWork();
    std::vector<double> whole, cpu;
    bool append = true;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        typeKey(box.get(), append);
        runPostedWork();
        const auto done = Clock::now();
        cpu.push_back(processCpuSeconds() - cpuStart);
        state.SetIterationTime(seconds(done - start));
        whole.push_back(seconds(done - start));
        append = !append;
    }
    state.counters["median_us"] = median(whole) * 1e6;
    state.counters["cpu_us"] = median(cpu) * 1e6;
}

void viewWords(benchmark::State& state, int length, Shape shape)
{
    frmMain window;
    window.show();
    if (!QTest::qWaitForWindowExposed(&window)) {
        state.SkipWithError("window not exposed");
        return;
    }
    const QString texts[] = {boxText(length, shape) + u'y', boxText(length, shape)};
    runPostedWork();
    std::vector<double> whole, cpu;
    std::size_t next = 0;
    for (auto _ : state) {
        const double cpuStart = processCpuSeconds();
        const auto start = Clock::now();
        window.Lumvex->SetActorWords(window.state.PartnerActor, texts[next], texts[next].size());
        runPostedWork();
        const auto done = Clock::now();
        cpu.push_back(processCpuSeconds() - cpuStart);
        state.SetIterationTime(seconds(done - start));
        whole.push_back(seconds(done - start));
        next = 1 - next;
    }
    state.counters["median_us"] = median(whole) * 1e6;
    state.counters["cpu_us"] = median(cpu) * 1e6;
}

// Two texts in turn, so that each call changes the box.
void plainBoxSetPlainText(benchmark::State& state, int length, Shape shape)
{
    const auto box = plainBox();
    const QString texts[] = {boxText(length, shape) + u'y', boxText(length, shape)};
    std::vector<double> whole;
    std::size_t next = 0;
    for (auto _ : state) {
        const auto start = Clock::now();
        box->setPlainText(texts[next]);
        runPostedWork();
        const auto done = Clock::now();
        state.SetIterationTime(seconds(done - start));
        whole.push_back(seconds(done - start));
        next = 1 - next;
    }
    state.counters["median_us"] = median(whole) * 1e6;
}

// ---- the kernel alone ----

// The bytes one way, in datagrams of at most MaxDatagramPayload bytes as the message would
// go: each datagram there and back, the time halved.
void rawUdpOneWay(benchmark::State& state, std::size_t bytes)
{
    sockaddr_in a{};
    sockaddr_in b{};
    const int fa = loopbackSocket(a);
    const int fb = loopbackSocket(b);
    const std::string payload(bytes, 'x');
    std::vector<char> buffer(std::size_t(MaxDatagramPayload) + 1);
    std::vector<double> samples;
    for (auto _ : state) {
        const auto start = Clock::now();
        for (std::size_t offset = 0; offset < payload.size(); offset += std::size_t(MaxDatagramPayload)) {
            const std::size_t size = std::min(payload.size() - offset, std::size_t(MaxDatagramPayload));
            ::sendto(fa, payload.data() + offset, size, 0, reinterpret_cast<sockaddr*>(&b), sizeof b);
            ::recv(fb, buffer.data(), buffer.size(), 0);
            ::sendto(fb, payload.data() + offset, size, 0, reinterpret_cast<sockaddr*>(&a), sizeof a);
            ::recv(fa, buffer.data(), buffer.size(), 0);
        }
        const double oneWay = seconds(Clock::now() - start) / 2;
        state.SetIterationTime(oneWay);
        samples.push_back(oneWay);
    }
    state.counters["median_us"] = median(samples) * 1e6;
    state.counters["bytes"] = double(bytes);
    ::close(fa);
    ::close(fb);
}

// ---- one long incoming message, in a child process ----

struct ChildResult {
    double shown = 0;      // seconds
    double frozen = 0;     // seconds
    double withPaint = 0;  // seconds
};

// The child's side: prints "result <shown> <frozen> <with paint>" on success.
int runChild(const QString& mode, Shape shape, int length)
{
    const QString text = boxText(length, shape);
    if (mode == QLatin1String("plain")) {
        const auto box = plainBox();
        const auto start = Clock::now();
        box->setPlainText(text);
        const auto shown = Clock::now();
        runPostedWork();
        const auto done = Clock::now();
        std::printf("result %.9f %.9f %.9f\n", seconds(shown - start), seconds(done - start), seconds(done - start));
        return box->document()->characterCount() - 1 == length ? 0 : 3;
    }

    WindowWithPeer side;
    if (!side.connect())
        return 2;
    frmMain* window = side.window.get();
    int arrivals = 0;
    QObject::connect(window->Winsock1, &DatagramSocket::DataArrival, window, [&arrivals] { ++arrivals; });
    bool shown = false;
    Clock::time_point shownAt;
    QObject::connect(window->Winsock1, &DatagramSocket::ArrivalsRead, window, [&] {
        if (window->txtIn->document()->characterCount() > 1) {
            shown = true;
            shownAt = Clock::now();
        }
    });
    runPostedWork();
    side.drain();

    const std::string message = messageFor(wireText(text));
    std::vector<std::string> chunks;
    for (std::size_t offset = 0; offset < message.size(); offset += std::size_t(MaxDatagramPayload))
        chunks.push_back(message.substr(offset, std::size_t(MaxDatagramPayload)));
    for (std::size_t i = 0; i + 1 < chunks.size(); ++i) {
        const int before = arrivals;
        side.send(chunks[i]);
        if (!QTest::qWaitFor([&] { return arrivals > before; }, 10000))
            return 4;
    }
    double frozen = 0;
    const auto start = Clock::now();
    side.send(chunks.back());
    while (!shown) {
        const auto turn = Clock::now();
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        frozen = std::max(frozen, seconds(Clock::now() - turn));
    }
    runPostedWork();
    const auto done = Clock::now();
    std::printf("result %.9f %.9f %.9f\n", seconds(shownAt - start), frozen, seconds(done - start));
    std::fflush(stdout);
    return BoxText(*window->txtIn).size() == length ? 0 : 3;
}

// The parent's side: one child per iteration, killed at the cap.
bool runInChild(benchmark::State& state, const char* mode, Shape shape, int length, ChildResult& result)
{
    QProcess child;
    child.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(ChildFlag), QString::fromLatin1(mode), QString::number(int(shape)),
                 QString::number(length)});
    if (!child.waitForStarted(10000)) {
        state.SkipWithError("cannot start the child process");
        return false;
    }
    if (!child.waitForFinished(ChildCapMs)) {
        child.kill();
        child.waitForFinished(10000);
        static const std::string why =
            "exceeded the cap of " + std::to_string(ChildCapMs / 1000) + " s for one iteration: killed";
        state.SkipWithError(why.c_str());
        return false;
    }
    const QList<QByteArray> words = child.readAllStandardOutput().trimmed().split(' ');
    if (child.exitStatus() != QProcess::NormalExit || child.exitCode() != 0 || words.size() != 4 ||
        words[0] != "result") {
        state.SkipWithError("the child process failed");
        return false;
    }
    result = {words[1].toDouble(), words[2].toDouble(), words[3].toDouble()};
    return true;
}

void showIncoming(benchmark::State& state, const char* mode, Shape shape, int length)
{
    std::vector<double> shown, frozen, withPaint;
    for (auto _ : state) {
        ChildResult result;
        if (!runInChild(state, mode, shape, length, result))
            return;
        state.SetIterationTime(result.shown);
        shown.push_back(result.shown);
        frozen.push_back(result.frozen);
        withPaint.push_back(result.withPaint);
    }
    state.counters["median_s"] = median(shown);
    if (std::strcmp(mode, "window") == 0)
        state.counters["frozen_s"] = median(frozen);
    state.counters["with_paint_s"] = median(withPaint);
}

// ---- the table ----

struct KeystrokeCase {
    const char* name;
    int length;
    Shape shape;
};

void registerAll()
{
    const KeystrokeCase cases[] = {
        {"single/1KB", 1024, Shape::SingleLine},  {"single/10KB", 10240, Shape::SingleLine},
        {"single/60KB", 61440, Shape::SingleLine}, {"lines/1KB", 1024, Shape::Lines},
        {"lines/10KB", 10240, Shape::Lines},       {"lines/60KB", 61440, Shape::Lines},
    };
    for (const KeystrokeCase& c : cases) {
        const std::string prefix = std::string("Keystroke/") + c.name + "/";
        const std::size_t messageBytes = messageFor(wireText(boxText(c.length, c.shape))).size();
        benchmark::RegisterBenchmark((prefix + "Sender").c_str(), senderKeystroke, c.length, c.shape)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "Receiver").c_str(), receiverKeystroke, c.length, c.shape)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "RawUdpOneWay").c_str(), rawUdpOneWay, messageBytes)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "PlainBoxKeystroke").c_str(), plainBoxKeystroke, c.length, c.shape)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "PlainBoxSetPlainText").c_str(), plainBoxSetPlainText, c.length,
                                     c.shape)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
        benchmark::RegisterBenchmark((prefix + "ViewWords").c_str(), viewWords, c.length, c.shape)
            ->UseManualTime()->Unit(benchmark::kMicrosecond);
    }

    struct ShowCase {
        const char* name;
        int length;
        int iterations;
    };
    struct ShowShape {
        const char* name;
        Shape shape;
    };
    for (const ShowCase& c : {ShowCase{"65KB", 65000, 3}, ShowCase{"900KB", 921600, 1}}) {
        for (const ShowShape& s : {ShowShape{"words", Shape::SingleLine}, ShowShape{"unbroken", Shape::Unbroken}}) {
            const std::string prefix = std::string("ShowIncoming/") + c.name + "/" + s.name + "/";
            const std::size_t messageBytes = messageFor(wireText(boxText(c.length, s.shape))).size();
            benchmark::RegisterBenchmark((prefix + "Window").c_str(), showIncoming, "window", s.shape, c.length)
                ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(c.iterations);
            benchmark::RegisterBenchmark((prefix + "RawUdpOneWay").c_str(), rawUdpOneWay, messageBytes)
                ->UseManualTime()->Unit(benchmark::kMicrosecond);
            benchmark::RegisterBenchmark((prefix + "PlainBoxSetPlainText").c_str(), showIncoming, "plain", s.shape,
                                         c.length)
                ->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(c.iterations);
        }
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc == 5 && std::strcmp(argv[1], ChildFlag) == 0)
        return runChild(QString::fromLatin1(argv[2]), Shape(std::atoi(argv[3])), std::atoi(argv[4]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
