/*
 * Parses a PE image and turns it into an AsmProgram whose references are labels. parseHeader
 * checks the MZ stub, the PE signature, the optional header (its magic selects 32 or 64 bit), the
 * listed data directories and the section table. disassemble needs a successful parse. It first
 * orders the sections by file offset. It then collects absolute reference rvas from the base
 * relocation blocks, and after that scans text sections for rel32 operands, skipping any operand
 * that overlaps an absolute one. Finally it replays the file bytes, replacing both kinds of
 * reference with labels.
 */
#include "disassembler_win32.h"

#include <algorithm>
#include <cstring>

#include "image_bytes.h"
#include "log.h"
#include "x86_rel32.h"

namespace vxdelta {

namespace {

// Enough bytes to hold the 4-byte PE offset field at 60: 60 + 4 = 64.
constexpr size_t kMinimumSize = 64;
constexpr size_t kPeOffsetField = 60;
// Offsets here and in the two count fields are measured from the start of the "PE\0\0" signature.
constexpr size_t kSignatureToOptionalHeader = 24;
constexpr size_t kSectionCountField = 6;         // from the signature
constexpr size_t kOptionalHeaderSizeField = 20;  // from the signature
constexpr uint16_t kMagic32 = 0x10B;
constexpr uint16_t kMagic64 = 0x20B;
constexpr uint32_t kDataDirectories32 = 96;
constexpr uint32_t kDataDirectories64 = 112;
constexpr size_t kSizeOfImageField = 56;
constexpr size_t kDataDirectorySize = 8;
constexpr size_t kSectionHeaderSize = 40;
constexpr uint32_t kBaseRelocationDirectory = 5;
// The directories whose consistency the header parse checks.
constexpr uint32_t kCheckedDirectories[] = {0, 1, 2, 3, 5, 11, 12, 13, 14};
constexpr size_t kRelocationBlockHeader = 8;
constexpr uint32_t kRelocationType32 = 3;   // HIGHLOW
constexpr uint32_t kRelocationType64 = 10;  // DIR64

// Six bytes, so the trailing zero is compared too. Only a name that is exactly ".text" matches;
// for ".textbss", byte 5 is 'b', not 0.
const uint8_t kTextName[6] = {'.', 't', 'e', 'x', 't', 0};

}  // namespace

DisassemblerWin32::DisassemblerWin32(const uint8_t *start, size_t length, bool wants64Bit)
    : Disassembler(start, length), m_Wants64Bit(wants64Bit) {}

bool DisassemblerWin32::parseHeader() {
    const uint8_t *image = start();
    if (length() < kMinimumSize) {
        return bad("Too small");
    }
    if (image[0] != 'M' || image[1] != 'Z') {
        return bad("Not MZ");
    }
    const uint32_t pe = ReadLe32(image + kPeOffsetField);
    // The last test keeps more than 24 bytes after the signature, so the reads at pe+6 and pe+20
    // lie inside the data. For example, length 100 and pe 80 leave 20 bytes and are rejected.
    if (pe >= length() || pe == 0 || length() - pe <= kSignatureToOptionalHeader) {
        return bad("Bad offset to PE header");
    }
    if (pe % 8 != 0) {
        return bad("Misaligned PE header");
    }
    if (std::memcmp(image + pe, "PE\0\0", 4) != 0) {
        return bad("no PE signature");
    }
    m_OptionalHeaderSize = ReadLe16(image + pe + kOptionalHeaderSizeField);
    const uint32_t sectionCount = ReadLe16(image + pe + kSectionCountField);
    const size_t optionalHeader = pe + kSignatureToOptionalHeader;
    // Using >= makes the optional header end strictly before the data does. This bounds every read
    // within the header's declared size and makes the section table start below length().
    if (m_OptionalHeaderSize >= length() - optionalHeader) {
        return bad("optional header past end of file");
    }
    if (!parseOptionalHeader(optionalHeader) ||
        !parseSectionTable(optionalHeader + m_OptionalHeaderSize, sectionCount)) {
        return false;
    }
    // Bitness is only known once parseOptionalHeader has read the magic, so this test must follow
    // it.
    if (m_Wants64Bit && !m_Is64Bit) {
        return bad("32 bit executables are not supported by this disassembler");
    }
    if (!m_Wants64Bit && m_Is64Bit) {
        return bad("64 bit executables are not supported by this disassembler");
    }
    if (!m_HasTextSection) {
        return bad("Resource-only executables are not yet supported");
    }
    return good();
}

bool DisassemblerWin32::parseOptionalHeader(size_t optionalHeader) {
    const uint8_t *header = start() + optionalHeader;
    if (m_OptionalHeaderSize < 2) {
        return bad("optional header no magic");
    }
    const uint16_t magic = ReadLe16(header);
    if (magic != kMagic32 && magic != kMagic64) {
        return bad("unrecognized magic");
    }
    m_Is64Bit = magic == kMagic64;
    m_DataDirectoryOffset = m_Is64Bit ? kDataDirectories64 : kDataDirectories32;
    // Every fixed field read below lies before the directories: image base ends at 32, size of
    // image at 60, the count at offset - 4. So requiring the declared size to reach the directory
    // offset bounds all of them.
    if (m_OptionalHeaderSize < m_DataDirectoryOffset) {
        return bad("optional header too short");
    }
    m_OptionalHeader = optionalHeader;
    // The image base is 8 bytes at 24 in the 64-bit form and 4 bytes at 28 in the 32-bit form.
    m_ImageBase = m_Is64Bit ? ReadLe64(header + 24) : ReadLe32(header + 28);
    m_SizeOfImage = ReadLe32(header + kSizeOfImageField);
    // The directory count is the last field before the directories.
    m_NumberOfDataDirectories = ReadLe32(header + m_DataDirectoryOffset - 4);
    return parseDataDirectories();
}

bool DisassemblerWin32::parseDataDirectories() {
    bool consistent = true;
    // Reading continues after a failure, so each bad directory is logged with the reason
    // readDataDirectory recorded. Only the base relocation entry is kept.
    for (const uint32_t index : kCheckedDirectories) {
        DataDirectory directory = {0, 0};
        if (!readDataDirectory(index, &directory)) {
            difflog::LogStream(difflog::LogLevel_DEBUG)
                << "data directory " << index << ": " << failureReason();
            consistent = false;
        } else if (index == kBaseRelocationDirectory) {
            m_BaseRelocationTable = directory;
        }
    }
    // True when every checked directory read cleanly; otherwise the result of bad().
    return consistent || bad("malformed data directory");
}

bool DisassemblerWin32::readDataDirectory(uint32_t index, DataDirectory *directory) {
    // The caller's {0, 0} stays in place, so a directory beyond the declared count behaves as
    // absent.
    if (index >= m_NumberOfDataDirectories) {
        return true;  // absent directories read as empty
    }
    const size_t entry = m_DataDirectoryOffset + kDataDirectorySize * index;
    // For example, index 14 of a 32-bit header sits at 96 + 112 = 208 and needs a declared size of
    // at least 216.
    if (entry + kDataDirectorySize > m_OptionalHeaderSize) {
        return bad("number of data directories inconsistent");
    }
    const uint8_t *p = start() + m_OptionalHeader + entry;
    directory->address = ReadLe32(p);
    directory->size = ReadLe32(p + 4);
    // Address and size are each bounded by SizeOfImage on their own; their sum is not checked
    // here.
    if (directory->address > m_SizeOfImage) {
        return bad("data directory outside image");
    }
    if (directory->size > m_SizeOfImage) {
        return bad("data directory size too big");
    }
    return true;
}

bool DisassemblerWin32::parseSectionTable(size_t table, uint32_t count) {
    // table < length() holds: the optional header ends before the data does.
    if (count > (length() - table) / kSectionHeaderSize) {
        return bad("section table past end of file");
    }
    if (!m_Sections.reserve(count)) {
        return bad("out of memory");
    }
    uint64_t end = 0;
    for (uint32_t i = 0; i < count; ++i) {
        const uint8_t *header = start() + table + kSectionHeaderSize * i;
        // Each header holds virtual size at 8, virtual address at 12, raw size at 16 and raw
        // pointer at 20.
        const Section section = {ReadLe32(header + 8), ReadLe32(header + 12), ReadLe32(header + 16),
                                 ReadLe32(header + 20),
                                 std::memcmp(header, kTextName, sizeof(kTextName)) == 0};
        m_HasTextSection = m_HasTextSection || section.isText;
        // Summed in 64 bits so that rawPointer + rawSize cannot wrap; end is the furthest raw end
        // of any section.
        end = std::max<uint64_t>(end, uint64_t{section.rawPointer} + section.rawSize);
        static_cast<void>(m_Sections.push_back(section));  // reserved above: cannot fail
    }
    reduceLength(static_cast<size_t>(end));
    return true;
}

bool DisassemblerWin32::rvaToFileOffset(uint32_t rva, size_t *offset) const {
    for (const Section &section : m_Sections) {
        // The first section whose virtual range holds rva wins.
        if (rva >= section.virtualAddress && rva - section.virtualAddress < section.virtualSize) {
            const uint32_t within = rva - section.virtualAddress;
            *offset = size_t{section.rawPointer} + within;
            // The offset is stored even when false is returned. With virtual address 0x1000, raw
            // pointer 0x400 and raw size 0x200, rva 0x1100 gives 0x500 and true. Rva 0x1300 gives
            // 0x700 and false, because it lies in the virtual tail that has no raw bytes.
            return within < section.rawSize;
        }
    }
    // The headers are not inside a section; 0 and 2 are the two rvas the
    // image layout refers to there.
    if (rva == 0 || rva == 2) {
        *offset = rva;
        return true;
    }
    difflog::LogStream(difflog::LogLevel_ERROR) << "REACHED UNREACHABLE";
    return false;
}

uint32_t DisassemblerWin32::fileOffsetToRva(size_t offset) const {
    for (const Section &section : m_Sections) {
        // The first section whose raw range holds offset gives the rva.
        if (offset >= section.rawPointer && offset - section.rawPointer < section.rawSize) {
            return static_cast<uint32_t>(offset - section.rawPointer) + section.virtualAddress;
        }
    }
    return 0;
}

bool DisassemblerWin32::disassemble(AsmProgram *program) {
    // ok() holds only after a successful parseHeader.
    if (!ok()) {
        return false;
    }
    program->setImageBase(m_ImageBase);
    // Per-run state is reset, so a second call starts from nothing.
    m_Abs32Locations.clear();
    m_Rel32Locations.clear();
    m_Rel32Tails.clear();
    m_RelocationTableEmitted = false;
    // The file order must exist before the scan and the emit walk it. Absolute locations must be
    // collected before the rel32 scan, which skips operands that overlap them.
    if (!sortSectionsByFileOffset() || !collectAbs32Locations() || !collectRel32Locations() ||
        !emitImage(program)) {
        return false;
    }
    program->defaultAssignIndexes();
    return true;
}

bool DisassemblerWin32::collectAbs32Locations() {
    const DataDirectory &table = m_BaseRelocationTable;
    // With no relocation directory, the absolute list stays empty.
    if (table.size == 0) {
        return true;
    }
    size_t offset = 0;
    // The whole table must lie within the data once mapped to a file offset.
    if (!rvaToFileOffset(table.address, &offset) || offset > length() ||
        table.size > length() - offset) {
        return bad(".relocs outside image");
    }
    const size_t end = offset + table.size;
    // A table no bigger than one block header holds no entries.
    if (table.size > kRelocationBlockHeader) {
        while (offset < end && end - offset >= kRelocationBlockHeader) {
            const uint32_t blockSize = ReadLe32(start() + offset + 4);
            // A block size of at least 8 keeps the walk advancing on each pass.
            if (blockSize < kRelocationBlockHeader || blockSize % 4 != 0) {
                return bad("unreasonable relocs block");
            }
            if (blockSize > length() - offset) {
                return bad(".relocs block outside image");
            }
            if (!collectRelocationBlock(offset, blockSize)) {
                return false;
            }
            offset += blockSize;
        }
    }
    // Blocks need not come in page order, but the scan and the emit walk the list upward.
    std::sort(m_Abs32Locations.begin(), m_Abs32Locations.end());
    return true;
}

bool DisassemblerWin32::collectRelocationBlock(size_t block, size_t size) {
    const uint8_t *p = start() + block;
    const uint32_t page = ReadLe32(p);
    const uint32_t wanted = m_Is64Bit ? kRelocationType64 : kRelocationType32;
    for (size_t entry = kRelocationBlockHeader; entry + 2 <= size; entry += 2) {
        const uint16_t value = ReadLe16(p + entry);
        // The top 4 bits give the type and the low 12 bits the offset in the page. For example,
        // page 0x3000 and value 0x3A10 give type 3 and rva 0x3A10.
        const uint32_t type = value >> 12;
        if (type == 0) {
            continue;  // padding
        }
        // Any type other than padding and the one for this bitness fails the whole disassembly.
        if (type != wanted) {
            return bad("unknown type of reloc");
        }
        if (!m_Abs32Locations.push_back(page + (value & 0xFFFu))) {
            return bad("out of memory");
        }
    }
    return true;
}

bool DisassemblerWin32::sortSectionsByFileOffset() {
    m_FileOrder.clear();
    if (!m_FileOrder.reserve(m_Sections.size())) {
        return bad("out of memory");
    }
    for (const Section &section : m_Sections) {
        // These are pointers into m_Sections, which nothing in this file changes after the header
        // parse.
        static_cast<void>(m_FileOrder.push_back(&section));  // reserved above: cannot fail
    }
    // Stable: of sections that start at the same offset the first in the
    // table comes first.
    std::stable_sort(
        m_FileOrder.begin(), m_FileOrder.end(),
        [](const Section *a, const Section *b) { return a->rawPointer < b->rawPointer; });
    return true;
}

bool DisassemblerWin32::collectRel32Locations() {
    for (const Section *section : m_FileOrder) {
        // Only sections named exactly ".text" are scanned for relative operands.
        if (!section->isText) {
            continue;
        }
        if (section->rawPointer > length() || section->rawSize > length() - section->rawPointer) {
            return bad("section outside image");
        }
        scanTextSection(*section);
    }
    // scanTextSection reports an allocation failure only through bad(), so ok() is checked once
    // after the loop.
    if (!ok()) {
        return false;  // allocation failed during a scan
    }
    // Sections are scanned in file order, not rva order, so the locations are sorted here for the
    // merge walk in emitSection.
    std::sort(m_Rel32Locations.begin(), m_Rel32Locations.end());
    return true;
}

void DisassemblerWin32::scanTextSection(const Section &section) {
    const uint8_t *data = start() + section.rawPointer;
    const PodVector<uint32_t> &abs32 = m_Abs32Locations;
    size_t nextAbs32 = 0;
    size_t p = 0;
    while (p < section.rawSize) {
        const uint32_t rva = section.virtualAddress + static_cast<uint32_t>(p);
        // The relocation table is skipped whole when it lies inside a text section.
        if (m_BaseRelocationTable.size != 0 && rva == m_BaseRelocationTable.address) {
            p += m_BaseRelocationTable.size;
            continue;
        }
        X86Rel32Candidate candidate;
        if (!FindX86Rel32Candidate(data + p, section.rawSize - p, m_Is64Bit, format(),
                                   &candidate)) {
            ++p;
            continue;
        }
        const uint32_t operandRva = rva + static_cast<uint32_t>(candidate.operandOffset);
        // An absolute location up to 3 bytes before the operand still overlaps its 4 bytes, so the
        // window is [operandRva - 3, operandRva + 4). For example, an operand at 0x1005 and an
        // absolute location at 0x1003 overlap, and scanning resumes at 0x1007.
        const uint32_t overlapStart = operandRva >= 3 ? operandRva - 3 : 0;
        while (nextAbs32 < abs32.size() && abs32[nextAbs32] < overlapStart) {
            ++nextAbs32;
        }
        if (nextAbs32 < abs32.size() && abs32[nextAbs32] < operandRva + 4) {
            // The operand bytes are (partly) an absolute address: resume
            // after that address. The guard keeps a wrapped rva moving.
            const size_t resume = abs32[nextAbs32] + 4 - section.virtualAddress;
            p = resume > p ? resume : p + 1;
            continue;
        }
        // The target is relative to the instruction's end, which is operand + 4 + tail. The 32-bit
        // wrap makes negative displacements work: an E8 at 0x1000 with displacement 0xFFFFFFF0
        // gives 0x1005 - 0x10 = 0xFF5.
        const uint32_t target =
            operandRva + 4 + candidate.tailSize + ReadLe32(data + p + candidate.operandOffset);
        const bool inSection = target >= section.virtualAddress &&
                               target - section.virtualAddress < section.virtualSize;
        // Kept only when the target lies inside the image and is either RIP-relative or within
        // this section. A data-target operand is dropped when it lands inside the section.
        if (target < m_SizeOfImage && (candidate.ripRelative || inSection) &&
            !(candidate.dataTarget && inSection)) {
            if (!m_Rel32Locations.push_back(operandRva)) {
                bad("out of memory");
                return;
            }
            m_Rel32Tails.add(operandRva, candidate.tailSize);
            // Steps past the operand and its tail so that those bytes are not scanned again as
            // opcodes.
            p += candidate.operandOffset + 4 + candidate.tailSize;
        } else {
            ++p;
        }
    }
}

// Sections in file order, each starting at or after the end of the last
// one emitted; sections without raw data and overlapping ones are passed
// over. Bytes after the last section are not part of the image.
bool DisassemblerWin32::emitImage(AsmProgram *program) {
    // Bytes before the first emitted section, such as the headers, go out as plain bytes.
    size_t position = 0;
    for (const Section *section : m_FileOrder) {
        if (position >= length()) {
            break;
        }
        if (section->rawSize == 0 || section->rawPointer < position) {
            continue;
        }
        if (section->rawPointer > length() || section->rawSize > length() - section->rawPointer) {
            return bad("section outside image");
        }
        // Gap bytes between sections are copied as plain bytes.
        for (; position < section->rawPointer; ++position) {
            if (!program->emitByte(start()[position])) {
                return bad("out of memory");
            }
        }
        if (!emitSection(*section, program)) {
            return false;
        }
        position = size_t{section->rawPointer} + section->rawSize;
    }
    return true;
}

bool DisassemblerWin32::emitSection(const Section &section, AsmProgram *program) {
    // The origin is set to the section's virtual address, so what follows is placed by rva.
    if (!program->emitOrigin(section.virtualAddress)) {
        return bad("out of memory");
    }
    const uint8_t *data = start() + section.rawPointer;
    const PodVector<uint32_t> &abs32 = m_Abs32Locations;
    const PodVector<uint32_t> &rel32 = m_Rel32Locations;
    size_t nextAbs32 = 0;
    size_t nextRel32 = 0;
    size_t i = 0;
    while (i < section.rawSize) {
        const uint32_t rva = section.virtualAddress + static_cast<uint32_t>(i);
        // Both lists are sorted, so each index only ever moves forward as rva grows.
        while (nextAbs32 < abs32.size() && abs32[nextAbs32] < rva) {
            ++nextAbs32;
        }
        while (nextRel32 < rel32.size() && rel32[nextRel32] < rva) {
            ++nextRel32;
        }
        // A reference needs 4 raw bytes, so a location in a section's last 3 bytes is emitted as
        // plain bytes.
        const bool fits = section.rawSize - i >= 4;
        bool emitted = true;
        // The relocation table becomes a single marker. The flag persists across sections, so only
        // its first occurrence is replaced. Its size may carry i past rawSize, which ends the
        // section.
        if (m_BaseRelocationTable.size != 0 && rva == m_BaseRelocationTable.address &&
            !m_RelocationTableEmitted) {
            m_RelocationTableEmitted = true;
            emitted = program->emitPeRelocs();
            i += m_BaseRelocationTable.size;
        } else if (fits && nextAbs32 < abs32.size() && abs32[nextAbs32] == rva) {
            // The stored absolute address is turned into an rva using the low 32 bits of the image
            // base. For example, base 0x400000 and value 0x401234 give 0x1234.
            const uint32_t target = ReadLe32(data + i) - static_cast<uint32_t>(m_ImageBase);
            Label *label = program->findOrMakeAbs32Label(target);
            emitted = label != nullptr && program->emitAbs32(label);
            i += 4;
        } else if (fits && nextRel32 < rel32.size() && rel32[nextRel32] == rva) {
            const uint8_t tail = m_Rel32Tails.at(rva);
            // The same target formula the scan used, with the tail recorded for this operand.
            Label *label = program->findOrMakeRel32Label(rva + 4 + tail + ReadLe32(data + i));
            emitted = label != nullptr && program->emitRel32(label, tail);
            i += 4;
        } else {
            emitted = program->emitByte(data[i]);
            ++i;
        }
        if (!emitted) {
            return bad("out of memory");
        }
    }
    return true;
}

}  // namespace vxdelta
