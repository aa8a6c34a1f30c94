// The firmware reprogramming window against a simulated loader on a pseudo-terminal: the version
// that fits, the block transfer with its acknowledgements, rejections and silence, Cancel and
// clicks during a transfer, and images the window must refuse before anything is sent.

#include <gtest/gtest.h>

#include <QApplication>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "app/updaterForm.h"
#include "device/ADevice.h"
#include "link/ADeviceSet.h"
#include "link/ANet.h"
#include "platform/PeResources.h"
#include "sim/PeFileBuilder.h"
#include "sim/Pty.h"
#include "sim/RecordingLog.h"
#include "sim/SimFirmwareLoader.h"
#include "sim/SimSlave.h"
#include "sim/WindowTestSupport.h"

namespace {

using sim::Bytes;

const std::string kStopped = "Неожиданная остановка перепрограммирования";
const std::string kRejected =
    "Прибор не принял прошивку: перепрограммирование не завершено.\n"
    "Прибор остался в загрузчике, его нужно перепрограммировать.";

// Builds the line the log holds for sent bytes: two upper-case digits and a space for each byte,
// the last one included. The bytes 00 01 DD give "WR:00 01 DD ".
std::string Wr(const Bytes& bytes) {
    std::string line = "WR:";
    char hex[4];
    for (auto b : bytes) {
        std::snprintf(hex, sizeof hex, "%02X ", b);
        line += hex;
    }
    return line;
}

// Joins the real net and device objects to a simulated slave over a pseudo-terminal. The net opens
// the terminal's slave path as its port, while the simulated slave and its loader answer on the
// master side.
class UpdaterTest : public ::testing::Test {
protected:
    UpdaterTest() {
        sim::EnsureQtApplication();
        settings = std::make_unique<ADeviceSet>(folder.SettingsFile());
        settings->PortName = pty.SlavePath();
        settings->Timeout = 1;
        slave = std::make_unique<sim::SimSlave>(pty.MasterFd());
        loader = std::make_unique<sim::SimFirmwareLoader>(*slave);
        net = std::make_unique<ANet>(settings.get(), &log);
        device = std::make_unique<ADevice>(net.get(), settings.get(), "");
        // Index 45 in this text fits the second entry of versions and leads to the resource
        // RCDATA_14, the default name in Library.
        device->Head.VersionText = "4012i45.3";
        // Drops whatever was logged while the objects were built, so tests can compare the log
        // from its first line.
        log.Clear();
        // Each send purges the port, so the loader request must have left the line within the
        // loader's start-up wait, as it does in the 4 s a real device is given.
        const auto recorder = platform::SetSleepHook({});
        // The hook in place before is taken out, wrapped and put back, so hooks still counts each
        // sleep. Only the 4000 ms sleep also waits in real time, until the loader has started or
        // for at most about 200 * 10 ms = 2 s.
        platform::SetSleepHook([this, recorder](unsigned ms) {
            recorder(ms);
            for (int i = 0; ms == 4000 && i < 200 && !loader->Started(); ++i)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
        });
    }
    // The device goes before the net it points to, and the slave is stopped while the terminal and
    // the loader still exist.
    ~UpdaterTest() override {
        device.reset();
        net.reset();
        slave->Stop();
    }

    // A library whose image for version index 45 is this hexadecimal text.
    void Library(const std::optional<std::string>& image, const std::string& name = "RCDATA_14") {
        // The library is built in memory and replaces the one before, so no form made from the old
        // module may still be in use. Without an image just the VERSION entry is added.
        sim::PeFileBuilder b;
        b.Add(std::string("VERSION"), std::uint16_t(1), versions[0]);
        if (image)
            b.Add(std::uint16_t(platform::PeResources::RtRcData), name, *image);
        module = std::make_unique<platform::PeResources>(b.Build());
    }
    // The form gets pointers to versions and to the module. Library must therefore run first, and
    // both must stay as they are while the form lives.
    std::unique_ptr<TForm6> Shown() {
        auto form = std::make_unique<TForm6>(nullptr, device.get(), &versions, module.get());
        form->show();
        return form;
    }
    // Cuts the log after the loader request, so tests compare the block traffic alone. If the
    // request is not found, the test fails here and gets an empty list instead of reading past the
    // end.
    std::vector<std::string> LinesAfterStart() const {
        const std::string start = Wr(sim::RtuFrame({1, 0x46}));
        auto at = std::find(log.lines.begin(), log.lines.end(), start);
        EXPECT_NE(at, log.lines.end()) << "the loader was not started";
        return at == log.lines.end() ? std::vector<std::string>{}
                                     : std::vector<std::string>(at + 1, log.lines.end());
    }

    HookRecorder hooks;
    sim::MessageBoxRecorder boxes;
    sim::ProgramFolderFixture folder;
    RecordingLog log;
    // Declared before the objects that use the terminal, so it is destroyed after them.
    sim::Pty pty;
    std::unique_ptr<ADeviceSet> settings;
    std::unique_ptr<sim::SimSlave> slave;
    std::unique_ptr<sim::SimFirmwareLoader> loader;
    std::unique_ptr<ANet> net;
    std::unique_ptr<ADevice> device;
    std::vector<std::string> versions{"4012i44.1", "4013i45.2"};
    std::unique_ptr<platform::PeResources> module;
};

// Each block is four hexadecimal digits of length followed by that many bytes: 0003 with AA BB CC,
// then 0001 with DD. The lower-case digits must be read as well, and the length bytes are sent
// along with the data.
const std::string kTwoBlocks = "0003AABBCC0001dd";
const Bytes kBlock1{0x00, 0x03, 0xAA, 0xBB, 0xCC};
const Bytes kBlock2{0x00, 0x01, 0xDD};

TEST(UpdaterVersionIndex, ReadsTheNumberAfterTheFirstLowerCaseI) {
    // Two characters after the letter count, so "4012i457" gives 45. Characters that do not make a
    // two-digit number give 0, as in "4012i5"; -1 means there is no lower-case i or nothing
    // follows it.
    const std::pair<const char*, int> cases[] = {
        {"4012i45.3", 45}, {"4012i45.3.7", 45}, {"4012i457", 45},  {"4012ix.1", 0}, {"4012i.3", 0},
        {"4012i5", 0},     {"I45.3i12.1", 12},  {"4012I45.3", -1}, {"", -1},        {"4012i", -1},
    };
    for (const auto& [text, index] : cases)
        EXPECT_EQ(index, TForm6::VersionIndex(text)) << text;
}

// One device text and version list with the expected outcome. A match of -1 goes with a disabled
// start button and an empty resource name.
struct ShowCase {
    std::string device;
    std::vector<std::string> versions;
    int match;
    bool warning;  // the label shows the warning (else, without a match, the no-fit text)
    std::string resource;
};

TEST_F(UpdaterTest, ShowFindsTheVersionThatFitsTheDevice) {
    // The part before the i may differ, as 4012 and 4013 do. Of two entries with index 45 the
    // first is taken, and equal texts without an index do not match. Both resource names fit index
    // minus 31: 45 gives 14 and 31 gives 0.
    const ShowCase cases[] = {
        {"4012i45.3", {"4012i44.1", "4013i45.2"}, 1, false, "RCDATA_14"},
        {"4012i45.3", {"4013i45.2 FORCE", "4014i45.9"}, 0, true, "RCDATA_14"},
        {"4012i40.1", {"4012i44.1", "4013i45.2"}, -1, false, ""},
        {"4012", {"4012", "4013i45.2"}, -1, false, ""},
        {"4012i31.0", {"5000i31.2"}, 0, false, "RCDATA_0"},
    };
    Library(kTwoBlocks);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.device);
        // The list is changed before the form is built, since the form reads it through a pointer.
        versions = c.versions;
        device->Head.VersionText = c.device;
        auto form = Shown();
        EXPECT_EQ(c.match, form->MatchIndex);
        EXPECT_EQ(c.resource, form->ResourceName);
        // The match alone enables the button. RCDATA_0 is not in this library, yet its row expects
        // an enabled button.
        EXPECT_EQ(c.match >= 0, form->SpeedButton1->isEnabled());
        ASSERT_EQ(int(c.versions.size()), form->ListBox1->count());
        for (int k = 0; k < form->ListBox1->count(); ++k) {
            EXPECT_EQ(c.versions[std::size_t(k)], form->ListBox1->item(k)->text().toStdString());
            // Only the matching entry is drawn in the normal text colour; the others must differ
            // from it.
            EXPECT_EQ(k == c.match,
                      form->ItemTextColor(k) == form->palette().color(QPalette::WindowText));
        }
        EXPECT_EQ(c.device, form->StaticText1->text().toStdString());
        const bool labelShown = c.warning || c.match < 0;
        EXPECT_EQ(labelShown, form->Label1->isVisible());
        if (labelShown) {
            EXPECT_EQ(c.match < 0
                          ? "Не найдена подходящяя прошивка"
                          : "Загружаемая версия ПО может негативно повлиять на работу прибора",
                      form->Label1->text().toStdString());
        }
    }
    EXPECT_FALSE(loader->Started());
}

TEST_F(UpdaterTest, TwoAcknowledgedBlocksAreSentAfterTheLoaderStartAndCloseTheWindow) {
    Library(kTwoBlocks);
    auto form = Shown();
    std::vector<std::uint8_t> protocolsSeen;
    // The hook runs once after each block's answer, which makes it the place to see the protocol
    // while a transfer is under way. It must be raw then and RTU again afterwards.
    sim::PumpHook pump([&](int) { protocolsSeen.push_back(settings->Protocol); });
    form->SpeedButton1Click();

    // 17 is the acknowledgement byte 0x11 in decimal. Each block goes out only after the answer to
    // the one before.
    EXPECT_EQ((std::vector<std::string>{Wr(kBlock1), "RD:17", Wr(kBlock2), "RD:17"}),
              LinesAfterStart());
    EXPECT_EQ((std::vector<Bytes>{kBlock1, kBlock2}), loader->Blocks());
    EXPECT_EQ(1, hooks.Count("sleep 4000"));
    EXPECT_EQ(100, form->ProgressBar1->value());
    EXPECT_EQ((std::vector<std::uint8_t>{ProtocolRaw, ProtocolRaw}), protocolsSeen);
    EXPECT_EQ(ProtocolRTU, settings->Protocol);
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(QDialog::Accepted, form->result());
}

TEST_F(UpdaterTest, ABlockRejectedThreeTimesIsSentAgainUntilAcknowledged) {
    Library(kTwoBlocks);
    // One scripted answer is used for each block received. The script ends with the first block's
    // acknowledgement, and the loader acknowledges the second block by itself.
    loader->Script({0x00, 0x00, 0x00, 0x11});
    auto form = Shown();
    // Rejected sends leave the bar at 0. After the first block it stands at 5 * 100 / 8 = 62.5,
    // cut to 62.
    std::vector<int> bar;
    sim::PumpHook pump([&](int) { bar.push_back(form->ProgressBar1->value()); });
    form->SpeedButton1Click();

    EXPECT_EQ((std::vector<Bytes>{kBlock1, kBlock1, kBlock1, kBlock1, kBlock2}), loader->Blocks());
    EXPECT_EQ((std::vector<std::string>{Wr(kBlock1), "RD:0", Wr(kBlock1), "RD:0", Wr(kBlock1),
                                        "RD:0", Wr(kBlock1), "RD:17", Wr(kBlock2), "RD:17"}),
              LinesAfterStart());
    // Five of eight bytes acknowledged after the first block.
    EXPECT_EQ((std::vector<int>{0, 0, 0, 62, 100}), bar);
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(boxes.shown.empty());
}

// The device sits in its loader with part of an image: a failure, never shown as a success.
TEST_F(UpdaterTest, FourRejectionsInARowEndTheTransferWithAFailureAndTheWindowStays) {
    Library(kTwoBlocks);
    loader->Script({0x00, 0x13, 0x00, 0x05});
    auto form = Shown();
    form->SpeedButton1Click();

    EXPECT_EQ(4u, loader->Blocks().size());
    const auto lines = LinesAfterStart();
    ASSERT_FALSE(lines.empty());
    EXPECT_EQ("RD:5", lines[lines.size() - 2]);
    EXPECT_EQ("Внутр. ошибка", lines.back());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(kRejected, boxes.shown[0].text);
    EXPECT_EQ("Ошибка", boxes.shown[0].caption);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ProtocolRTU, settings->Protocol);

    form->Button1->click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(QDialog::Rejected, form->result());
}

TEST_F(UpdaterTest, ABlockWithoutAnswerStopsWithAMessageAndTheWindowStays) {
    settings->Retries = 1;
    Library(kTwoBlocks);
    // An empty entry makes the loader take the block and stay silent. With Retries at 1 the log
    // then shows a single send before the error line.
    loader->Script({std::nullopt});
    auto form = Shown();
    form->SpeedButton1Click();

    EXPECT_EQ((std::vector<std::string>{Wr(kBlock1), "Нет ответа"}), LinesAfterStart());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(kStopped, boxes.shown[0].text);
    EXPECT_EQ("Ошибка", boxes.shown[0].caption);
    // Unlike four rejections, silence sets StopRequested and leaves the window open.
    EXPECT_TRUE(form->StopRequested);
    EXPECT_TRUE(form->isVisible());
    EXPECT_EQ(ProtocolRTU, settings->Protocol);
}

// A transfer that ended with the window still open leaves a device in its loader (or an image
// that cannot be sent): a second start could never transfer, so none is offered.
TEST_F(UpdaterTest, AStartThatEndedWithTheWindowOpenIsNotOfferedAgain) {
    settings->Retries = 1;
    struct Case {
        const char* what;
        std::optional<std::string> image;
        std::vector<std::optional<std::uint8_t>> answers;
    };
    const Case cases[] = {
        {"no answer", kTwoBlocks, {std::nullopt}},
        {"four rejections", kTwoBlocks, {0x00, 0x13, 0x00, 0x05}},
        {"an image that cannot be sent", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        boxes.shown.clear();
        Library(c.image);
        // A device that was never started before.
        auto fresh = std::make_unique<sim::SimFirmwareLoader>(*slave);
        loader = std::move(fresh);
        loader->Script(c.answers);
        auto form = Shown();
        ASSERT_TRUE(form->SpeedButton1->isEnabled());
        form->SpeedButton1->click();
        ASSERT_EQ(1u, boxes.shown.size());
        ASSERT_TRUE(form->isVisible());
        EXPECT_FALSE(form->SpeedButton1->isEnabled());

        const std::size_t asked = slave->RequestCount();
        const int waits = hooks.Count("sleep 4000");
        form->SpeedButton1->click();
        EXPECT_EQ(asked, slave->RequestCount());
        EXPECT_EQ(waits, hooks.Count("sleep 4000"));
        EXPECT_EQ(1u, boxes.shown.size());
    }
}

// Version texts are shown whole, in the list and in the device's field, however long the
// library or the device makes them.
TEST_F(UpdaterTest, VersionTextsShowWhole) {
    versions = {"4012i44.1", "LMR-1/DPV5LS v4500i45.1 (simulator sample firmware)"};
    device->Head.VersionText = "DPV5LS v4500i45.3 (the device's own long version text)";
    Library(kTwoBlocks);
    auto form = Shown();
    QApplication::processEvents();
    const QListWidget* list = form->ListBox1;
    for (int k = 0; k < list->count(); ++k) {
        SCOPED_TRACE(k);
        const QString text = list->item(k)->text();
        EXPECT_EQ(QString::fromStdString(versions[std::size_t(k)]), text);
        // The text is drawn 2 pixels in from the item's left edge.
        EXPECT_GE(list->viewport()->width(), 2 + list->fontMetrics().horizontalAdvance(text));
    }
    const QLabel* field = form->StaticText1;
    EXPECT_EQ(QString::fromStdString(device->Head.VersionText), field->text());
    EXPECT_GE(field->contentsRect().width(), field->fontMetrics().horizontalAdvance(field->text()));
}

TEST_F(UpdaterTest, CancelDuringTheTransferEndsItBeforeTheNextBlock) {
    Library(kTwoBlocks);
    auto form = Shown();
    // The count n starts at 1 and first arrives after the first block is answered, so the click
    // falls between the two blocks.
    sim::PumpHook pump([&](int n) {
        if (n == 1)
            form->Button1->click();
    });
    form->SpeedButton1Click();

    EXPECT_EQ((std::vector<Bytes>{kBlock1}), loader->Blocks());
    ASSERT_EQ(1u, boxes.shown.size());
    EXPECT_EQ(kStopped, boxes.shown[0].text);
    EXPECT_FALSE(form->isVisible());
    EXPECT_EQ(ProtocolRTU, settings->Protocol);
}

TEST_F(UpdaterTest, ClicksAndAFrameCloseDuringTheTransferStartNothingAndStopNothing) {
    Library(kTwoBlocks);
    auto form = Shown();
    sim::PumpHook pump([&](int n) {
        if (n == 1) {
            // Both calls come from inside the running transfer. The start must return without a
            // second loader request, which would show as a second 4000 ms sleep, and the close
            // must be ignored.
            form->SpeedButton1Click();  // a second transfer inside the first
            form->close();              // by the frame: the transfer goes on
            EXPECT_TRUE(form->isVisible());
        }
    });
    form->SpeedButton1Click();

    EXPECT_EQ((std::vector<Bytes>{kBlock1, kBlock2}), loader->Blocks());
    EXPECT_EQ(1, hooks.Count("sleep 4000"));
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_FALSE(form->isVisible());
}

TEST_F(UpdaterTest, CancelBeforeATransferClosesTheWindow) {
    Library(kTwoBlocks);
    auto form = Shown();
    // With no transfer running, nothing is left to wind down, so the same button closes the window
    // at once.
    form->Button1Click();
    EXPECT_FALSE(form->isVisible());
    EXPECT_TRUE(form->StopRequested);
    EXPECT_FALSE(loader->Started());
}

// Images that cannot be sent whole and as they stand: a message, and not even the loader is
// started, so the device never waits in its loader for an image that will not come.
TEST_F(UpdaterTest, ImagesThatCannotBeSentAreRefusedBeforeTheLoaderStarts) {
    struct Case {
        const char* what;
        std::optional<std::string> image;
        std::string name;
    };
    // In the third row the second block claims 5 bytes and has 2; in the fourth, one byte is left
    // where a length needs two. A single digit makes no whole byte, so that image is empty. The
    // last row has 2 * MaxImageSize + 2 digits, one byte over the limit.
    const Case cases[] = {
        {"missing", std::nullopt, "RCDATA_14"},
        {"another version's", std::string("0001AA"), "RCDATA_13"},
        {"a block past the end", std::string("0003AABBCC0005AABB"), "RCDATA_14"},
        {"a lone byte at the end", std::string("0001AAFF"), "RCDATA_14"},
        {"not hexadecimal", std::string("0001ZZ"), "RCDATA_14"},
        {"empty", std::string("0"), "RCDATA_14"},
        {"too long", "0000" + std::string(2 * TForm6::MaxImageSize - 2, '0'), "RCDATA_14"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Cleared for each image, so the one box expected below belongs to this image.
        boxes.shown.clear();
        Library(c.image, c.name);
        auto form = Shown();
        form->SpeedButton1Click();
        ASSERT_EQ(1u, boxes.shown.size());
        EXPECT_EQ("Ошибка", boxes.shown[0].caption);
        // The message names the resource that was looked for, even when the library holds only
        // RCDATA_13.
        EXPECT_NE(std::string::npos, boxes.shown[0].text.find("RCDATA_14"));
        EXPECT_TRUE(form->isVisible());
        EXPECT_FALSE(form->Transferring());
    }
    // Checked once after the loop, this covers all the images: a single request from any of them
    // would show here.
    EXPECT_EQ(0u, slave->RequestCount());
    EXPECT_FALSE(loader->Started());
    EXPECT_TRUE(log.lines.empty());
    EXPECT_EQ(ProtocolRTU, settings->Protocol);
}

TEST_F(UpdaterTest, AnImageOfTheLargestSizeIsAccepted) {
    // One block fills the whole buffer: 2 length bytes and 65533 data bytes, repeated, then the
    // rest as one last block.
    std::string hex;
    std::size_t left = TForm6::MaxImageSize;
    int blocks = 0;
    while (left > 0) {
        // The two length bytes are taken off first, so the blocks add up to exactly MaxImageSize
        // bytes. The cap at 0xFFFF keeps each length within the four digits that head has room
        // for.
        const std::size_t length = std::min<std::size_t>(left - 2, 0xFFFF);
        char head[5];
        std::snprintf(head, sizeof head, "%04X", unsigned(length));
        hex += head;
        // Two digits make one byte, hence the doubled count.
        hex += std::string(2 * length, 'a');
        left -= length + 2;
        ++blocks;
    }
    Library(hex);
    auto form = Shown();
    form->SpeedButton1Click();
    EXPECT_TRUE(boxes.shown.empty());
    EXPECT_EQ(std::size_t(blocks), loader->Blocks().size());
    EXPECT_FALSE(form->isVisible());
}

}  // namespace
