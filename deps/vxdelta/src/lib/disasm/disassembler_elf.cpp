/*
 * Disassembles ELF images, 32- or 64-bit according to the layout class, reading every field
 * little-endian. parseHeader checks the file header, copies the section and program header tables
 * and trims length() to the bytes they describe. disassemble then gathers absolute-reference
 * locations from REL sections and rel32 operands found by scanning PROGBITS sections, maps both to
 * file offsets, and walks the sections in table order, emitting literal bytes and abs32 and rel32
 * instructions. The walk consumes both sorted lists through the cursors m_NextAbs32 and
 * m_NextRel32, which disassemble resets before collecting.
 */
#include "disassembler_elf.h"

#include <algorithm>
#include <new>

#include "image_bytes.h"
#include "log.h"
#include "x86_rel32.h"

namespace vxdelta {

namespace {

// The accepted e_type values: executables and shared objects; any other type is refused.
constexpr uint16_t kTypeExecutable = 2;
constexpr uint16_t kTypeSharedObject = 3;
// e_type, e_machine and e_version lie at these offsets in both the 32- and 64-bit headers, after
// the 16 identification bytes.
constexpr size_t kTypeField = 16;
constexpr size_t kMachineField = 18;
constexpr size_t kVersionField = 20;

// Sign-extends a 32-bit operand to the address width.
template <typename Addr>
Addr SignExtend32(uint32_t value) {
    // Example: 0xFFFFFFF0 becomes -16, which is 0xFFFFFFFFFFFFFFF0 as a 64-bit address and stays
    // 0xFFFFFFF0 as a 32-bit one.
    return static_cast<Addr>(static_cast<int64_t>(static_cast<int32_t>(value)));
}

}  // namespace

uint32_t Elf32Layout::readAddr(const uint8_t *p) {
    return ReadLe32(p);
}

// Takes sh_type, sh_addr, sh_offset, sh_size and sh_entsize from an ELF32 section header; name,
// flags, link, info and alignment are not kept.
void Elf32Layout::readSection(const uint8_t *p, ElfSection<Addr> *section) {
    *section = {ReadLe32(p + 4), ReadLe32(p + 12), ReadLe32(p + 16), ReadLe32(p + 20),
                ReadLe32(p + 36)};
}

// Takes p_type, p_offset, p_vaddr, p_filesz and p_memsz; p_paddr and the flags are not kept.
void Elf32Layout::readSegment(const uint8_t *p, ElfSegment<Addr> *segment) {
    *segment = {ReadLe32(p), ReadLe32(p + 4), ReadLe32(p + 8), ReadLe32(p + 16), ReadLe32(p + 20)};
}

uint64_t Elf64Layout::readAddr(const uint8_t *p) {
    return ReadLe64(p);
}

void Elf64Layout::readSection(const uint8_t *p, ElfSection<Addr> *section) {
    *section = {ReadLe32(p + 4), ReadLe64(p + 16), ReadLe64(p + 24), ReadLe64(p + 32),
                ReadLe64(p + 56)};
}

// In ELF64 p_flags sits at 4, before p_offset, so the offsets differ from ELF32 by more than the
// wider fields.
void Elf64Layout::readSegment(const uint8_t *p, ElfSegment<Addr> *segment) {
    *segment = {ReadLe32(p), ReadLe64(p + 8), ReadLe64(p + 16), ReadLe64(p + 32), ReadLe64(p + 40)};
}

template <typename Layout>
bool DisassemblerElf<Layout>::TypedRVARel32::computeRelativeTarget(const uint8_t *bytes) {
    // The displacement counts from the end of the instruction: the 4 operand bytes plus m_Tail
    // trailing bytes. Example: displacement 0x20 and tail 0 give relative target 0x24, so an
    // operand at rva 0x1000 points at 0x1024.
    this->setRelativeTarget(SignExtend32<Addr>(ReadLe32(bytes)) + 4 + m_Tail);
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::TypedRVARel32::emitInstruction(AsmProgram *program, Addr target,
                                                             const uint8_t *) {
    // The label is found or made by the absolute target truncated to 32 bits; a null label counts
    // as failure.
    Label *label = program->findOrMakeRel32Label(static_cast<uint32_t>(target));
    return label != nullptr && program->emitRel32(label, m_Tail);
}

template <typename Layout>
bool DisassemblerElf<Layout>::parseHeader() {
    const uint8_t *image = start();
    // Each header field below is read only after this test guarantees Layout::kHeaderSize bytes.
    if (length() < Layout::kHeaderSize) {
        return bad("Too small");
    }
    if (image[0] != 0x7F || image[1] != 'E' || image[2] != 'L' || image[3] != 'F') {
        return bad("No Magic Number");
    }
    const uint16_t type = ReadLe16(image + kTypeField);
    if (type != kTypeExecutable && type != kTypeSharedObject) {
        return bad("Not an executable file or shared library");
    }
    if (ReadLe16(image + kMachineField) != elfMachine()) {
        return bad("Not a supported architecture");
    }
    if (ReadLe32(image + kVersionField) != 1) {
        return bad("Unknown file version");
    }
    // Another entry size would make the fixed stride readTables uses misread the table.
    if (ReadLe16(image + Layout::kSectionEntrySizeField) != Layout::kSectionHeaderSize) {
        return bad("Unexpected section header size");
    }
    m_SectionTableOffset = Layout::readAddr(image + Layout::kSectionTableField);
    m_SectionCount = ReadLe16(image + Layout::kSectionCountField);
    m_ProgramTableOffset = Layout::readAddr(image + Layout::kProgramTableField);
    m_ProgramCount = ReadLe16(image + Layout::kProgramCountField);
    // With the count test below, the whole table must fit: offset 900 in a 1000-byte image with
    // 40-byte entries allows at most two. Dividing avoids multiplying count by entry size.
    if (m_SectionTableOffset >= length()) {
        return bad("Out of bounds section header table offset");
    }
    if (m_SectionCount > (length() - m_SectionTableOffset) / Layout::kSectionHeaderSize) {
        return bad("Out of bounds section header table");
    }
    if (m_ProgramTableOffset >= length()) {
        return bad("Out of bounds program header table offset");
    }
    if (m_ProgramCount > (length() - m_ProgramTableOffset) / Layout::kProgramHeaderSize) {
        return bad("Out of bounds program header table");
    }
    // Bounds are already checked, so readTables fails only when reserving its vectors fails.
    if (!readTables()) {
        return bad("out of memory");
    }
    reduceToContents();
    return good();
}

template <typename Layout>
bool DisassemblerElf<Layout>::readTables() {
    if (!m_Sections.reserve(m_SectionCount) || !m_Segments.reserve(m_ProgramCount)) {
        return false;
    }
    for (uint32_t i = 0; i < m_SectionCount; ++i) {
        Section section;
        Layout::readSection(start() + m_SectionTableOffset + i * Layout::kSectionHeaderSize,
                            &section);
        static_cast<void>(m_Sections.push_back(section));  // reserved above: cannot fail
    }
    for (uint32_t i = 0; i < m_ProgramCount; ++i) {
        Segment segment;
        Layout::readSegment(start() + m_ProgramTableOffset + i * Layout::kProgramHeaderSize,
                            &segment);
        static_cast<void>(m_Segments.push_back(segment));  // reserved above: cannot fail
    }
    return true;
}

// The executable ends with the last byte that a section with file data, a
// segment or one of the header tables occupies.
template <typename Layout>
void DisassemblerElf<Layout>::reduceToContents() {
    // Example: a section table at 0x2000 with 10 entries of 40 bytes ends at 0x2190; a PROGBITS
    // section at 0x3000 of size 0x100 raises end to 0x3100, and later file bytes leave length().
    uint64_t end = std::max<uint64_t>(
        uint64_t{m_SectionTableOffset} + uint64_t{m_SectionCount} * Layout::kSectionHeaderSize,
        uint64_t{m_ProgramTableOffset} + uint64_t{m_ProgramCount} * Layout::kProgramHeaderSize);
    for (const Section &section : m_Sections) {
        // NOBITS sections occupy no file bytes, so their offset and size do not extend the image.
        if (section.type != ELF_SECTION_NOBITS) {
            end = std::max(end, SaturatingAdd(section.offset, section.size));
        }
    }
    for (const Segment &segment : m_Segments) {
        end = std::max(end, SaturatingAdd(segment.offset, segment.fileSize));
    }
    // reduceLength only shrinks, so tables claiming more than the image leave length() unchanged.
    reduceLength(end > SIZE_MAX ? SIZE_MAX : static_cast<size_t>(end));
}

template <typename Layout>
bool DisassemblerElf<Layout>::rvaToFileOffset(Addr rva, size_t *offset) const {
    // The first segment in table order that covers rva decides, of any type, and only its
    // file-backed part maps. Example: a segment at 0x1000 with file size 0x200 and memory size
    // 0x800 maps rva 0x1100 to its offset + 0x100 but gives rva 0x1300 no offset.
    for (const Segment &segment : m_Segments) {
        if (rva < segment.address) {
            continue;
        }
        const Addr within = rva - segment.address;
        if (within < segment.memorySize && within < segment.fileSize) {
            const uint64_t fileOffset = SaturatingAdd(segment.offset, within);
            if (fileOffset > SIZE_MAX) {
                return false;
            }
            *offset = static_cast<size_t>(fileOffset);
            return true;
        }
    }
    return false;
}

template <typename Layout>
bool DisassemblerElf<Layout>::isValidTargetRva(Addr rva) const {
    // Only loadable segments count and the memory size is the bound, so rva 0x1300 in that segment
    // is a valid target though it has no file bytes.
    for (const Segment &segment : m_Segments) {
        if (segment.type == kElfSegmentLoad && rva >= segment.address &&
            rva - segment.address < segment.memorySize) {
            return true;
        }
    }
    return false;
}

template <typename Layout>
const uint8_t *DisassemblerElf<Layout>::sectionData(const Section &section) {
    // The bound is the trimmed length(); failure also records a reason, and callers turn the
    // nullptr into false.
    if (section.offset > length() || section.size > length() - section.offset) {
        bad("section outside image");
        return nullptr;
    }
    return start() + section.offset;
}

template <typename Layout>
bool DisassemblerElf<Layout>::disassemble(AsmProgram *program) {
    // A failed or never-run parseHeader leaves ok() false, so disassembly refuses to start.
    if (!ok()) {
        return false;
    }
    program->setImageBase(0);
    // Clearing the lists and cursors lets a repeated call start afresh instead of emitting against
    // stale locations.
    m_Abs32Locations.clear();
    m_Abs32Offsets.clear();
    m_Rel32.clear();
    m_NextAbs32 = 0;
    m_NextRel32 = 0;
    m_RelocationTableClaimed = false;
    // Translation needs both collected lists, and emitFile walks the translated offsets, so the
    // order is fixed.
    if (!collectAbs32Locations() || !collectRel32Locations() || !translateLocations() ||
        !emitFile(program)) {
        return false;
    }
    program->defaultAssignIndexes();
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::collectAbs32Locations() {
    for (const Section &section : m_Sections) {
        // Only sections of type ELF_SECTION_REL supply absolute locations.
        if (section.type != ELF_SECTION_REL) {
            continue;
        }
        const uint8_t *data = sectionData(section);
        if (data == nullptr) {
            return false;
        }
        // Entries are stepped by the declared entry size and the count rounds down: size 100 with
        // entry size 8 gives 12 entries, the last 4 bytes unused.
        if (section.entrySize < Layout::kRelocationSize) {
            return bad("relocation entry size too small");
        }
        const Addr count = section.size / section.entrySize;
        for (Addr i = 0; i < count; ++i) {
            Addr rva = 0;
            // An entry rvaFromRelocation rejects, or whose location lies outside a PROGBITS or REL
            // section, is dropped silently; only a failed push_back aborts.
            if (rvaFromRelocation(data + i * section.entrySize, &rva) &&
                isInRelocatableSection(rva) && !m_Abs32Locations.push_back(rva)) {
                return bad("out of memory");
            }
        }
    }
    // Sorting by rva lets emission meet the locations in order.
    std::sort(m_Abs32Locations.begin(), m_Abs32Locations.end());
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::isInRelocatableSection(Addr rva) const {
    size_t offset = 0;
    if (!rvaToFileOffset(rva, &offset)) {
        return false;
    }
    for (const Section &section : m_Sections) {
        if ((section.type == ELF_SECTION_PROGBITS || section.type == ELF_SECTION_REL) &&
            offset >= section.offset && offset - section.offset < section.size) {
            return true;
        }
    }
    return false;
}

template <typename Layout>
bool DisassemblerElf<Layout>::collectRel32Locations() {
    for (const Section &section : m_Sections) {
        // Each PROGBITS section is bounds-checked by sectionData before it is parsed for rel32
        // operands.
        if (section.type == ELF_SECTION_PROGBITS &&
            (sectionData(section) == nullptr || !parseRel32RelocsFromSection(section))) {
            return false;
        }
    }
    // Stable sort keeps discovery order among references with equal rvas.
    std::stable_sort(m_Rel32.begin(), m_Rel32.end(),
                     [](const std::unique_ptr<TypedRVA> &a, const std::unique_ptr<TypedRVA> &b) {
                         return a->rva() < b->rva();
                     });
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::findX86Rel32InSection(const Section &section, bool x64) {
    // Expects a section that passed sectionData; the bytes are read here without a bounds check of
    // their own.
    const uint8_t *data = start() + section.offset;
    const size_t size = static_cast<size_t>(section.size);
    size_t p = 0;
    while (p < size) {
        X86Rel32Candidate candidate;
        if (!FindX86Rel32Candidate(data + p, size - p, x64, format(), &candidate)) {
            ++p;
            continue;
        }
        const uint8_t *operand = data + p + candidate.operandOffset;
        const Addr rva = section.address + static_cast<Addr>(p + candidate.operandOffset);
        std::unique_ptr<TypedRVA> reference(new (std::nothrow)
                                                TypedRVARel32(rva, candidate.tailSize));
        if (reference == nullptr || !reference->computeRelativeTarget(operand)) {
            return bad("out of memory");
        }
        const Addr target = rva + reference->relativeTarget();
        const bool inSection = target >= section.address && target - section.address < section.size;
        // A candidate is kept only when its target lies in a loadable segment and, for
        // data-targeting candidates, outside this section; a rejected one advances by one byte so
        // overlapping instructions are still tried.
        if (isValidTargetRva(target) && !(candidate.dataTarget && inSection)) {
            if (!addReference(std::move(reference))) {
                return false;
            }
            // An accepted operand is skipped whole, so no later candidate starts inside its
            // displacement or tail.
            p += candidate.operandOffset + 4 + candidate.tailSize;
        } else {
            ++p;
        }
    }
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::addReference(std::unique_ptr<TypedRVA> reference) {
    m_Rel32.push_back(std::move(reference));  // bad_alloc ends the disassembly
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::translateLocations() {
    // Offsets keep the rva order; emitProgbits rejects a location that falls behind its current
    // file offset.
    if (!m_Abs32Offsets.reserve(m_Abs32Locations.size())) {
        return bad("out of memory");
    }
    for (const Addr rva : m_Abs32Locations) {
        size_t offset = 0;
        if (!rvaToFileOffset(rva, &offset)) {
            return bad("abs32 location outside the file");
        }
        static_cast<void>(m_Abs32Offsets.push_back(offset));  // reserved above: cannot fail
    }
    for (const std::unique_ptr<TypedRVA> &reference : m_Rel32) {
        size_t offset = 0;
        if (!rvaToFileOffset(reference->rva(), &offset)) {
            return bad("rel32 location outside the file");
        }
        reference->setFileOffset(offset);
    }
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::emitFileBytes(size_t from, size_t to, AsmProgram *program) {
    if (to > length()) {
        return bad("section outside image");
    }
    while (from < to) {
        // emitBytes takes a 32-bit count, so larger ranges go in chunks of at most UINT32_MAX
        // bytes.
        const size_t chunk = std::min<size_t>(to - from, UINT32_MAX);
        if (!program->emitBytes(start() + from, static_cast<uint32_t>(chunk))) {
            return bad("out of memory");
        }
        from += chunk;
    }
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::emitFile(AsmProgram *program) {
    // position is the first file byte not yet emitted; gaps before each section are emitted as
    // literal bytes.
    size_t position = 0;
    for (const Section &section : m_Sections) {
        if (!emitSection(section, &position, program)) {
            return false;
        }
    }
    if (position < length() && !emitFileBytes(position, length(), program)) {
        return false;
    }
    // Every abs32 location must have been emitted or passed over by some section; one left behind
    // rejects the image.
    if (m_NextAbs32 != m_Abs32Offsets.size()) {
        return bad("abs32 location not in a code or data section");
    }
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::emitSection(const Section &section, size_t *position,
                                          AsmProgram *program) {
    if (section.offset > length()) {
        return bad("section outside image");
    }
    const size_t offset = static_cast<size_t>(section.offset);
    // Only a forward gap is emitted; when a section starts before position, bytes from its start
    // onward are emitted again.
    if (offset > *position && !emitFileBytes(*position, offset, program)) {
        return false;
    }
    // May move backwards: sections are emitted in table order.
    *position = offset;
    switch (section.type) {
        case ELF_SECTION_PROGBITS:
        case ELF_SECTION_REL: {
            if (sectionData(section) == nullptr) {
                return false;
            }
            const bool emitted = section.type == ELF_SECTION_PROGBITS
                                     ? emitProgbits(section, program)
                                     : parseRelocationSection(section, program);
            *position = offset + static_cast<size_t>(section.size);
            return emitted;
        }
        // Abs32 locations inside these sections are consumed and stay literal bytes; position
        // stays at the section start, so any file bytes they hold are emitted later as a gap.
        case ELF_SECTION_NOBITS:
        case ELF_SECTION_INIT_ARRAY:
        case ELF_SECTION_FINI_ARRAY:
            skipAbs32In(section, true);
            return true;
        // Other types leave their abs32 locations unconsumed, so the checks in emitProgbits and
        // emitFile reject the image.
        default:
            skipAbs32In(section, false);
            return true;
    }
}

// consume: pass over the absolute references inside the section (they
// stay literal bytes); otherwise only report that one lies there.
template <typename Layout>
void DisassemblerElf<Layout>::skipAbs32In(const Section &section, bool consume) {
    while (m_NextAbs32 < m_Abs32Offsets.size()) {
        const size_t offset = m_Abs32Offsets[m_NextAbs32];
        // Locations are sorted, so the first one outside this section ends the pass.
        if (offset < section.offset || offset - section.offset >= section.size) {
            return;
        }
        if (!consume) {
            difflog::LogStream(difflog::LogLevel_DEBUG)
                << "Relocation address in unrecognized ELF section: " << section.type;
            return;
        }
        difflog::LogStream(difflog::LogLevel_DEBUG)
            << "Skipping relocation entry for unsupported section: " << section.type;
        ++m_NextAbs32;
    }
}

template <typename Layout>
bool DisassemblerElf<Layout>::emitProgbits(const Section &section, AsmProgram *program) {
    if (!program->emitOrigin(static_cast<uint32_t>(section.address))) {
        return bad("out of memory");
    }
    const size_t begin = static_cast<size_t>(section.offset);
    const size_t end = begin + static_cast<size_t>(section.size);
    size_t offset = begin;
    while (offset < end) {
        const bool haveAbs32 = m_NextAbs32 < m_Abs32Offsets.size();
        // A pending abs32 location before offset was not consumed by its own section, or overlaps
        // a reference already emitted, and fails the image.
        if (haveAbs32 && m_Abs32Offsets[m_NextAbs32] < offset) {
            return bad("abs32 location behind the current offset");
        }
        size_t stop = haveAbs32 ? std::min(end, m_Abs32Offsets[m_NextAbs32]) : end;
        // References starting before offset, such as one overlapping an emitted abs32 or belonging
        // to an earlier section, are dropped.
        while (m_NextRel32 < m_Rel32.size() && m_Rel32[m_NextRel32]->fileOffset() < offset) {
            ++m_NextRel32;
        }
        TypedRVA *reference = m_NextRel32 < m_Rel32.size() ? m_Rel32[m_NextRel32].get() : nullptr;
        // A reference is used only when its 4 operand bytes end by stop. Example: offset 100, next
        // abs32 at 110: a reference at 106 stops the literal run at 106, while one at 107 would
        // cross 110 and is dropped by the loop above.
        if (reference != nullptr && reference->fileOffset() + 3 < stop) {
            stop = reference->fileOffset();
        }
        if (stop > offset && !emitFileBytes(offset, stop, program)) {
            return false;
        }
        offset = stop;
        if (offset == end) {
            break;
        }
        // At equal offsets the abs32 location wins; the reference there is dropped next pass.
        if (haveAbs32 && m_Abs32Offsets[m_NextAbs32] == offset) {
            if (!emitNextAbs32(end, program)) {
                return false;
            }
            offset += 4;
        } else {
            // reference is non-null here: stop equalled offset with no abs32 there, so the
            // reference set it.
            const Addr target =
                section.address + static_cast<Addr>(offset - begin) + reference->relativeTarget();
            if (!reference->emitInstruction(program, target, start() + offset)) {
                return bad("out of memory");
            }
            offset += reference->operandSize();
            ++m_NextRel32;
        }
    }
    return true;
}

template <typename Layout>
bool DisassemblerElf<Layout>::emitNextAbs32(size_t end, AsmProgram *program) {
    const size_t offset = m_Abs32Offsets[m_NextAbs32];
    // All 4 stored bytes must end within the section.
    if (end - offset < 4) {
        return bad("abs32 location crosses the section end");
    }
    // The 4 stored bytes are read as the absolute address that names the label.
    Label *label = program->findOrMakeAbs32Label(ReadLe32(start() + offset));
    if (label == nullptr || !program->emitAbs32(label)) {
        return bad("out of memory");
    }
    ++m_NextAbs32;
    return true;
}

// Both layouts are instantiated here, so the template's member definitions need not be visible
// elsewhere.
template class DisassemblerElf<Elf32Layout>;
template class DisassemblerElf<Elf64Layout>;

}  // namespace vxdelta
