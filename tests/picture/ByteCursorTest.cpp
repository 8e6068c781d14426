/*
 * Tests a cursor that serves an input file's bytes in blocks. The tests cover reads in a row that
 * cross block edges, fetches by offset in either direction under several block sizes, going
 * through the file one block at a time, and a file that shrinks after it is opened. Each test ends
 * by making the cursor throw the failure it recorded. The message depends on whether the data
 * ended early or a read failed, and on the error the cursor was built with.
 */
#include "ByteCursor.h"

#include "TestFiles.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

using dotmosaic::ByteCursor;
using dotmosaic::InputFile;
using dotmosaic::PictureError;

namespace {

// 40000 bytes, each its offset's low byte mixed with its high one, so that
// a piece read from the wrong place shows.
std::vector<std::uint8_t> numbered(std::size_t size = 40000)
{
    // At offset 300 (0x12C) the byte is 0x2C ^ 0x01 = 0x2D, while offset 44 (0x2C) gives 0x2C, so
    // equal low bytes still give different values.
    std::vector<std::uint8_t> bytes(size);
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<std::uint8_t>(i ^ (i >> 8));
    return bytes;
}

// Makes the cursor throw its recorded failure so the message can be compared. It returns "(no
// error)" only when throwFailure returns without throwing, so a test that expects a message also
// proves that a failure was recorded.
std::string messageOf(const ByteCursor& cursor)
{
    try {
        cursor.throwFailure();
    } catch (const PictureError& error) {
        return error.what();
    }
    return "(no error)";
}

} // namespace

TEST(ByteCursor, ReadsOnAcrossItsBlocksAndNotesTheEnd)
{
    const std::vector<std::uint8_t> bytes = numbered();
    const InputFile file(bytes, "a.png");
    ByteCursor cursor(file, PictureError::cutShort("PNG"));
    std::vector<std::uint8_t> read(bytes.size() + 10);
    std::size_t done = 0;
    // The pieces add up to 1 + 255 + 16384 + 16385 + 3 = 33028 bytes, so they cross block edges at
    // uneven places. Each read returns how many bytes it gave, and that count moves done on.
    for (const std::size_t piece : {1u, 255u, 16384u, 16385u, 3u})
        done += cursor.read(read.data() + done, piece);
    EXPECT_FALSE(cursor.failed());
    // The position counts the bytes handed out so far, here 33028, and no failure is noted while
    // the data lasts.
    EXPECT_EQ(cursor.position(), done);
    done += cursor.read(read.data() + done, 10000); // 6972 are left
    EXPECT_EQ(done, bytes.size());
    // The buffer is trimmed to the bytes actually given before the whole file is compared with the
    // source.
    read.resize(done);
    EXPECT_EQ(read, bytes);
    // Asking for more than remains marks an early end and not a failed read, so the format's "ends
    // early" message comes out.
    EXPECT_TRUE(cursor.endedEarly());
    EXPECT_FALSE(cursor.readFailed());
    EXPECT_EQ(messageOf(cursor), "PNG data is corrupt: the data ends early");
}

TEST(ByteCursor, GivesBytesWhereAskedForwardsAndBackwards)
{
    const std::vector<std::uint8_t> bytes = numbered();
    const InputFile file(bytes, "a.bmp");
    // Three block sizes are tried: the default, 1000 bytes (smaller than most pieces), and 256 KiB
    // (larger than the whole 40000-byte file).
    for (const std::size_t block : {ByteCursor::kBlock, std::size_t{1000}, std::size_t{256} << 10}) {
        SCOPED_TRACE("blocks of " + std::to_string(block));
        ByteCursor cursor(file, PictureError::bitmapCutShort(), block);
        struct Piece {
            std::uint64_t offset;
            std::size_t size;
            bool backwards;
        };
        // Bottom-up rows, then a piece larger than a block, then the last byte.
        for (const Piece piece : {Piece{39000, 1000, true}, Piece{30000, 9000, true}, Piece{20000, 1, false},
                                  Piece{100, 20000, false}, Piece{39999, 1, false}, Piece{0, 0, false}}) {
            // bytesAt returns a pointer to size bytes in a row starting at offset, or null. It is
            // asked both with and without the backwards flag.
            const std::uint8_t* got = cursor.bytesAt(piece.offset, piece.size, piece.backwards);
            ASSERT_NE(got, nullptr) << piece.offset;
            EXPECT_EQ(std::vector<std::uint8_t>(got, got + piece.size),
                      std::vector<std::uint8_t>(bytes.begin() + static_cast<std::ptrdiff_t>(piece.offset),
                                                bytes.begin() +
                                                    static_cast<std::ptrdiff_t>(piece.offset + piece.size)))
                << piece.offset;
        }
        EXPECT_FALSE(cursor.failed());
        // 39990 + 11 = 40001 runs one byte past the end, so null comes back and the early end is
        // noted.
        EXPECT_EQ(cursor.bytesAt(39990, 11), nullptr);
        EXPECT_TRUE(cursor.endedEarly());
        // The window's words for a bitmap; the converter's for every format.
        EXPECT_EQ(messageOf(cursor), "Stream read error");
        // converterMessage keeps the format-named wording even though what() gives the bitmap's
        // stream message.
        EXPECT_EQ(cursor.failure().converterMessage(), "BMP data is corrupt: the data ends early");
    }
}

TEST(ByteCursor, GivesTheFileABlockAtATime)
{
    // Two full blocks and 5 bytes more, so the last block given is a short 5-byte one, and the
    // empty span after it ends the loop.
    const std::vector<std::uint8_t> bytes = numbered(ByteCursor::kBlock * 2 + 5);
    const InputFile file(bytes, "a.jpg");
    ByteCursor cursor(file, PictureError::cutShort("JPEG"));
    std::vector<std::uint8_t> read;
    for (std::span<const std::uint8_t> block = cursor.nextBlock(); !block.empty(); block = cursor.nextBlock())
        read.insert(read.end(), block.begin(), block.end());
    EXPECT_EQ(read, bytes);
    // Asking past the last block counts as ending early, so the JPEG message is recorded even
    // though every byte was read.
    EXPECT_EQ(messageOf(cursor), "JPEG data is corrupt: the data ends early");
}

TEST(ByteCursor, AFileThatShrinksWhileReadIsAFailedRead)
{
    testfiles::ScratchDir dir;
    const std::vector<std::uint8_t> bytes = numbered();
    testfiles::writeFile(dir / "a.gif", std::string(bytes.begin(), bytes.end()));
    const InputFile file = InputFile::open((dir / "a.gif").string());
    // The file is cut to 100 bytes after it is opened at 40000, so the cursor expects more data
    // than the file still holds.
    std::filesystem::resize_file(dir / "a.gif", 100);
    ByteCursor cursor(file, PictureError::cutShort("GIF"));
    std::vector<std::uint8_t> read(1000);
    // The read gives nothing at all, not even the 100 bytes left. It is recorded as a failed read
    // rather than an early end, which gives the generic stream message.
    EXPECT_EQ(cursor.read(read.data(), read.size()), 0u);
    EXPECT_TRUE(cursor.readFailed());
    EXPECT_EQ(messageOf(cursor), "Stream read error");
}
