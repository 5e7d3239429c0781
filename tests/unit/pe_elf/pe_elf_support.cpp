/*
 * Shared helpers for the PE and ELF tests: fixture lookup in the generated fixture table,
 * little-endian field reads and writes, walks over ELF and PE section tables, and round trips of
 * an image. One round trip goes through the library's disassemble, encode, serialize, read back
 * and assemble steps. The other goes through the command-line tool. Each accessor is built from
 * 16-bit halves that use at(), so an offset past the end throws std::out_of_range instead of
 * reading outside the buffer. Failing round trips return an empty vector, and Reassemble also
 * clears its flag.
 */
#include "pe_elf_support.h"

#include <cstdlib>
#include <cstring>

#include "container.h"
#include "disassembler_factory.h"
#include "encoded_program.h"
#include "streams.h"

namespace pe_elf_test {

using vxdelta::AsmProgram;

Bytes LoadFile(const std::string &path) {
    return vxdelta_test::ReadFile(path);
}

// Each fixture gives two entries labelled with the "_v1" and "_v2" suffixes, plus one system
// library entry marked ELF64 x64; the hostile test keeps only the "_v1" labels.
std::vector<FixtureFile> AllFixtureFiles() {
    std::vector<FixtureFile> files;
    for (const auto &fixture : vxm_pe_elf_fixtures::kFixtures) {
        files.push_back({std::string(fixture.name) + "_v1", fixture.v1, fixture.kind});
        files.push_back({std::string(fixture.name) + "_v2", fixture.v2, fixture.kind});
    }
    files.push_back(
        {"system_library", vxm_pe_elf_fixtures::kSystemLibrary, vxdelta::EXE_ELF_64_X64});
    return files;
}

Bytes LoadFixture(const std::string &name) {
    for (const auto &fixture : vxm_pe_elf_fixtures::kFixtures) {
        if (name == fixture.name) {
            return LoadFile(fixture.v1);
        }
    }
    return {};
}

// Any status other than C_OK yields null, whatever the cause.
std::unique_ptr<AsmProgram> Disassemble(const Bytes &image) {
    std::unique_ptr<AsmProgram> program;
    if (vxdelta::DisassembleExecutable(image.data(), image.size(), &program) != vxdelta::C_OK) {
        return nullptr;
    }
    return program;
}

// ok becomes true only after every step succeeds; each failing step returns an empty vector with
// ok still false.
Bytes Reassemble(const Bytes &image, bool *ok) {
    *ok = false;
    std::unique_ptr<AsmProgram> program = Disassemble(image);
    if (program == nullptr || program->trimLabels() != vxdelta::C_OK) {
        return {};
    }
    vxdelta::EncodedProgram encoded;
    vxdelta::StreamSet set;
    vxdelta::WriteStream serialized;
    if (vxdelta::EncodeProgram(*program, &encoded) != vxdelta::C_OK ||
        vxdelta::WriteEncodedProgram(encoded, &set) != vxdelta::C_OK ||
        !set.serialize(&serialized)) {
        return {};
    }
    // The program is read back from the serialized bytes and assembled from that copy, so the
    // result depends on the serialized form and not only on the in-memory encoding.
    vxdelta::ReadStreamSet readSet;
    vxdelta::EncodedProgram read;
    vxdelta::WriteStream assembled;
    if (!readSet.init(serialized.data(), serialized.length()) ||
        vxdelta::ReadEncodedProgram(&readSet, &read) != vxdelta::C_OK ||
        vxdelta::AssembleProgram(read, &assembled) != vxdelta::C_OK) {
        return {};
    }
    *ok = true;
    return vxdelta_test::Contents(assembled);
}

size_t CountInstructions(const AsmProgram &program, vxdelta::InstructionKind kind) {
    size_t count = 0;
    for (const vxdelta::Instruction *insn : program.instructions()) {
        count += insn->kind == kind ? 1 : 0;
    }
    return count;
}

// Writes the image to a temporary file, then runs the tool's compress with --exe and its
// decompress through std::system. A nonzero exit from either call returns empty. The container
// starts with varints for the magic, the checksum and the directive. directive stays 0 when the
// magic differs or any of these varints cannot be read.
Bytes ToolRoundTrip(const Bytes &image, const std::string &name, uint32_t *directive) {
    *directive = 0;
    const std::string input = vxdelta_test::TempPath(name);
    const std::string packed = input + ".vx";
    const std::string output = input + ".out";
    vxdelta_test::WriteFile(input, image);
    const std::string tool = VXDELTA_TOOL_PATH;
    if (std::system((tool + " compress --exe " + input + " " + packed).c_str()) != 0 ||
        std::system((tool + " decompress " + packed + " " + output).c_str()) != 0) {
        return {};
    }
    const Bytes container = LoadFile(packed);
    vxdelta::ReadStream header(container.data(), container.size());
    uint32_t magic = 0;
    uint32_t checksum = 0;
    if (!header.readVarint(&magic) || !header.readVarint(&checksum) ||
        magic != vxdelta::kContainerMagic || !header.readVarint(directive)) {
        *directive = 0;
    }
    return LoadFile(output);
}

// Little-endian: bytes 0x34 0x12 give 0x1234; at() throws when either byte lies past the end.
uint16_t Get16(const Bytes &bytes, size_t offset) {
    return static_cast<uint16_t>(bytes.at(offset) | (bytes.at(offset + 1) << 8));
}

uint32_t Get32(const Bytes &bytes, size_t offset) {
    return Get16(bytes, offset) | (static_cast<uint32_t>(Get16(bytes, offset + 2)) << 16);
}

uint64_t Get64(const Bytes &bytes, size_t offset) {
    return Get32(bytes, offset) | (static_cast<uint64_t>(Get32(bytes, offset + 4)) << 32);
}

// Writes the low byte first, matching Get16; at() throws instead of growing the vector.
void Put16(Bytes *bytes, size_t offset, uint16_t value) {
    bytes->at(offset) = static_cast<uint8_t>(value);
    bytes->at(offset + 1) = static_cast<uint8_t>(value >> 8);
}

void Put32(Bytes *bytes, size_t offset, uint32_t value) {
    Put16(bytes, offset, static_cast<uint16_t>(value));
    Put16(bytes, offset + 2, static_cast<uint16_t>(value >> 16));
}

void Put64(Bytes *bytes, size_t offset, uint64_t value) {
    Put32(bytes, offset, static_cast<uint32_t>(value));
    Put32(bytes, offset + 4, static_cast<uint32_t>(value >> 32));
}

// Byte 4 equal to 2 marks the 64-bit class. The table offset and the count are read from the
// header, but the entry size is fixed at 40 or 64 rather than read. Each entry records its own
// offset, its type, and its address, file offset and size words.
std::vector<ElfSectionHeader> ElfSections(const Bytes &image) {
    const bool is64 = image.at(4) == 2;
    const uint64_t table = is64 ? Get64(image, 40) : Get32(image, 32);
    const uint16_t count = Get16(image, is64 ? 60 : 48);
    const size_t entry = is64 ? 64 : 40;
    std::vector<ElfSectionHeader> sections;
    for (uint16_t i = 0; i < count; ++i) {
        // For example, a table at 0x1000 gives the third ELF32 entry at 0x1000 + 2 * 40 = 0x1050.
        const size_t h = table + i * entry;
        if (is64) {
            sections.push_back({h, Get32(image, h + 4), Get64(image, h + 16), Get64(image, h + 24),
                                Get64(image, h + 32)});
        } else {
            sections.push_back({h, Get32(image, h + 4), Get32(image, h + 12), Get32(image, h + 16),
                                Get32(image, h + 20)});
        }
    }
    return sections;
}

// The word at 60 locates the PE signature; 4 signature bytes plus the 20-byte file header put the
// optional header 24 bytes further on.
size_t PeOptionalHeader(const Bytes &image) {
    return Get32(image, 60) + 24;
}

// The section table follows the optional header, whose size is the 16-bit word at 20 past the
// signature; the section count is at 6. strncmp stops after 8 bytes, so a full 8-character name
// without a terminator still matches. The result holds the header offset followed by the words at
// 8, 12, 16 and 20: virtual size, virtual address, raw size and raw pointer.
bool FindPeSection(const Bytes &image, const std::string &name, PeSection *section) {
    const size_t pe = Get32(image, 60);
    const size_t table = pe + 24 + Get16(image, pe + 20);
    const uint16_t count = Get16(image, pe + 6);
    for (uint16_t i = 0; i < count; ++i) {
        const size_t h = table + 40 * i;
        if (std::strncmp(reinterpret_cast<const char *>(image.data() + h), name.c_str(), 8) == 0) {
            *section = {h, Get32(image, h + 8), Get32(image, h + 12), Get32(image, h + 16),
                        Get32(image, h + 20)};
            return true;
        }
    }
    return false;
}

}  // namespace pe_elf_test
