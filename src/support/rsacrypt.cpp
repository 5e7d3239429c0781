/*
 * Wraps libtomcrypt's RSA-PSS signing, verification, key generation and DER import and export
 * behind static RsaCrypt calls, and turns every status other than CRYPT_OK into a crypt_exception
 * whose text starts with the operation's name. registerAlgorithms() fills the namespace-level hash
 * and PRNG indices and sets the registered flag. Every other public operation checks that flag
 * through requireReady before it reaches the library, and where a key is passed, it also checks
 * that the key holds one. RsaKey owns an rsa_key and frees it in release(). RsaCrypt, as its
 * friend, writes m_Key directly and marks it valid only after the library call succeeded. Key
 * files are fixed-size blocks: the DER bytes followed by zeros up to kKeyFileSize.
 */
#include "rsacrypt.h"

#include <atomic>
#include <fstream>
#include <utility>

#include "vxm_build_config.h"

crypt_exception::crypt_exception(const char *message) : m_Message(message) {}

crypt_exception::crypt_exception(std::string message) : m_Message(std::move(message)) {}

const char *crypt_exception::what() const noexcept {
    return m_Message.c_str();
}

RsaKey::~RsaKey() {
    release();
}

// Takes over the key's numbers and leaves `other` empty and invalid, so that other's destructor
// does not free the same numbers a second time.
RsaKey::RsaKey(RsaKey &&other) noexcept : m_Key(other.m_Key), m_Valid(other.m_Valid) {
    other.m_Key = rsa_key{};
    other.m_Valid = false;
}

RsaKey &RsaKey::operator=(RsaKey &&other) noexcept {
    // Without this guard, a self-move would call release() and then copy the freed key back into
    // itself.
    if (this != &other) {
        release();
        m_Key = other.m_Key;
        m_Valid = other.m_Valid;
        other.m_Key = rsa_key{};
        other.m_Valid = false;
    }
    return *this;
}

// rsa_free runs only for a valid key, so a default-constructed or moved-from RsaKey with its
// zeroed rsa_key is never handed to the library.
void RsaKey::release() {
    if (m_Valid) {
        rsa_free(&m_Key);
        m_Valid = false;
    }
}

namespace {

// Written once by registerAlgorithms() on the main thread before any worker
// starts; read-only afterwards.
int g_HashIndex = -1;
int g_PrngIndex = -1;
// Stored last in registerAlgorithms(), after both indices, with sequentially consistent atomics,
// so a thread whose load() sees true also sees the indices.
std::atomic<bool> g_Registered{false};

// The library aborts the process on null pointer arguments, even for empty
// buffers, so empty inputs are handed over as a pointer to this byte.
const unsigned char kEmpty = 0;

// The separate length argument still tells the library how many bytes to use; only the pointer is
// replaced.
const unsigned char *orEmpty(const unsigned char *data) {
    return data != nullptr ? data : &kEmpty;
}

// Example: a failed import throws "rsa_import: " followed by the library's text for the status.
void check(int status, const char *operation) {
    if (status != CRYPT_OK) {
        throw crypt_exception(std::string(operation) + ": " + error_to_string(status));
    }
}

// Every operation needs the math provider and the registered indices; without
// them the library would call through null function pointers.
void requireReady(const RsaKey *key, const char *operation) {
    // A null key means the operation takes none (import, key generation), so only the registration
    // is checked.
    if (!g_Registered.load()) {
        throw crypt_exception(std::string(operation) + ": algorithms not registered");
    }
    if (key != nullptr && !key->isValid()) {
        throw crypt_exception(std::string(operation) + ": no key");
    }
}

// The buffer starts at MAXBLOCKSIZE and is cut to the length hash_memory reports, which is 20
// bytes for SHA-1.
std::vector<unsigned char> sha1Of(const unsigned char *message, std::size_t length,
                                  const char *operation) {
    std::vector<unsigned char> digest(MAXBLOCKSIZE);
    unsigned long digestLength = digest.size();
    check(hash_memory(g_HashIndex, orEmpty(message), length, digest.data(), &digestLength),
          operation);
    digest.resize(digestLength);
    return digest;
}

}  // namespace

// Assigning ltm_desc to ltc_mp selects libtommath as the math provider; it must happen before any
// key is imported or made. register_prng and register_hash report failure with -1.
void RsaCrypt::registerAlgorithms() {
    ltc_mp = ltm_desc;
    if (register_prng(&sprng_desc) == -1) {
        throw crypt_exception("Error registering sprng");
    }
    if (register_hash(&sha1_desc) == -1) {
        throw crypt_exception("Error registering sha1");
    }
    // These indices are what every later hash, sign and verify call passes to the library.
    g_HashIndex = find_hash("sha1");
    g_PrngIndex = find_prng("sprng");
    g_Registered.store(true);
}

RsaKey RsaCrypt::importKey(const unsigned char *data, std::size_t length) {
    requireReady(nullptr, "rsa_import");
    // The library aborts the process on an empty input instead of failing.
    if (length == 0) {
        // CRYPT_INVALID_PACKET is not CRYPT_OK, so check() throws with the same "rsa_import: ..."
        // form as a library failure.
        check(CRYPT_INVALID_PACKET, "rsa_import");
    }
    RsaKey key;
    check(rsa_import(orEmpty(data), length, &key.m_Key), "rsa_import");
    // Set only after rsa_import succeeded: when it throws, the destructor of `key` skips rsa_free.
    key.m_Valid = true;
    return key;
}

RsaKey RsaCrypt::builtInKey() {
    // The whole fixed-size block is passed; importKey reads only the first DER structure, so its
    // zero padding is accepted.
    return importKey(vxm::build::kPublicKeyBlock, vxm::build::kPublicKeyBlockSize);
}

bool RsaCrypt::verify(const unsigned char *message, std::size_t messageLength,
                      const unsigned char *signature, std::size_t signatureLength, RsaKey &key) {
    requireReady(&key, "rsa_verify_hash");
    const std::vector<unsigned char> digest = sha1Of(message, messageLength, "rsa_verify_hash");
    int valid = 0;
    check(rsa_verify_hash(orEmpty(signature), signatureLength, digest.data(), digest.size(),
                          g_HashIndex, kSaltLength, &valid, &key.m_Key),
          "rsa_verify_hash");
    // A status of CRYPT_OK with valid == 0 means the signature does not match, and that yields
    // false; a malformed signature has already thrown in check().
    return valid == 1;
}

std::vector<unsigned char> RsaCrypt::sign(const unsigned char *message, std::size_t messageLength,
                                          RsaKey &key) {
    requireReady(&key, "rsa_sign_hash");
    const std::vector<unsigned char> digest = sha1Of(message, messageLength, "rsa_sign_hash");
    // Sized to the modulus in bytes, for example 128 for a 1024-bit key, then cut to the length
    // the library reports.
    std::vector<unsigned char> signature(static_cast<std::size_t>(rsa_get_size(&key.m_Key)));
    unsigned long signatureLength = signature.size();
    // A fresh local state per call, so signs running concurrently on several threads share no PRNG
    // state.
    prng_state prng{};
    check(rsa_sign_hash(digest.data(), digest.size(), signature.data(), &signatureLength, &prng,
                        g_PrngIndex, g_HashIndex, kSaltLength, &key.m_Key),
          "rsa_sign_hash");
    signature.resize(signatureLength);
    return signature;
}

RsaKey RsaCrypt::makeKey() {
    requireReady(nullptr, "rsa_make_key");
    RsaKey key;
    prng_state prng{};
    // kModulusBytes 128 gives a 1024-bit modulus; the exponent is 65537.
    check(rsa_make_key(&prng, g_PrngIndex, kModulusBytes, kPublicExponent, &key.m_Key),
          "rsa_make_key");
    key.m_Valid = true;
    return key;
}

std::vector<unsigned char> RsaCrypt::exportKey(RsaKey &key, bool privateHalf) {
    requireReady(&key, "rsa_export");
    // Twice the key file size (4096 bytes), so the export itself rarely fails for lack of room;
    // exportToFile enforces the 2048-byte limit.
    std::vector<unsigned char> der(kKeyFileSize * 2);
    unsigned long derLength = der.size();
    check(rsa_export(der.data(), &derLength, privateHalf ? PK_PRIVATE : PK_PUBLIC, &key.m_Key),
          "rsa_export");
    der.resize(derLength);
    return der;
}

void RsaCrypt::exportToFile(RsaKey &key, bool privateHalf, const std::string &path) {
    std::vector<unsigned char> block = exportKey(key, privateHalf);
    // Example: a 600-byte DER becomes the 600 key bytes followed by 1448 zeros; a DER over 2048
    // bytes cannot be stored in a key file.
    if (block.size() > kKeyFileSize) {
        throw crypt_exception("rsa_export: key does not fit a key file");
    }
    block.resize(kKeyFileSize, 0);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (out) {
        out.write(reinterpret_cast<const char *>(block.data()),
                  static_cast<std::streamsize>(block.size()));
    }
    // Checked again after write, so a failed open and a failed write both throw the same "Cannot
    // open file for writing" message.
    if (!out) {
        throw crypt_exception("Cannot open file for writing: " + path);
    }
}

RsaKey RsaCrypt::importFromFile(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        throw crypt_exception("Cannot open file for reading: " + path);
    }
    std::vector<unsigned char> block(kKeyFileSize);
    in.read(reinterpret_cast<char *>(block.data()), static_cast<std::streamsize>(block.size()));
    // A file shorter than 2048 bytes sets eof and fail but not bad, so only bad() counts as an
    // error. gcount() then trims the block: a 700-byte file gives 700 bytes, and an empty file
    // gives 0, which importKey rejects with "rsa_import: ...".
    if (in.bad()) {
        throw crypt_exception("Cannot open file for reading: " + path);
    }
    block.resize(static_cast<std::size_t>(in.gcount()));
    return importKey(block.data(), block.size());
}
