// AES-256-GCM on the isolation frame's own script thread. Web crypto runs every seal on a work
// queue and answers through another turn of the event loop, which costs a small bridge call more
// than the sealing itself; the frame seals small messages here instead and leaves large ones to
// web crypto. The key never changes within a page load, so its schedule and GHASH tables are made
// once and each message pays only for its own blocks. The frame's page takes the function before
// the program's hook runs.
import { GHASH } from '@noble/ciphers/_polyval.js'
import { unsafe } from '@noble/ciphers/aes.js'

type SealNow = (nonce: Uint8Array, additionalData: Uint8Array, data: Uint8Array) => Uint8Array

const BLOCK = 16

// One GHASH state used again for every message, its tables kept.
class ReusableGhash extends GHASH {
  restart(): this {
    this.s0 = this.s1 = this.s2 = this.s3 = 0
    this.finished = false
    return this
  }
}

// Returns ciphertext || tag for a 12-byte nonce, as web crypto's AES-GCM does. Scratch blocks are
// kept between messages: allocations cost more than the few blocks a small message has.
function makeSealer(key: Uint8Array, expectedLength: number): SealNow {
  const schedule = unsafe.expandKeyLE(key)
  const zero = new Uint8Array(BLOCK)
  const hashKey = unsafe.ctr32(schedule, false, new Uint8Array(BLOCK), zero)
  const ghash = new ReusableGhash(hashKey, expectedLength)
  const counter = new Uint8Array(BLOCK)
  const tagMask = new Uint8Array(BLOCK)
  const tag = new Uint8Array(BLOCK)
  // len(A) || len(C) in bits, 64-bit big-endian each; messages sealed here stay far below 2^29
  // bytes, so the high words stay 0.
  const lengths = new Uint8Array(BLOCK)
  const lengthWords = new DataView(lengths.buffer)
  return Object.freeze((nonce: Uint8Array, additionalData: Uint8Array, data: Uint8Array) => {
    if (nonce.length !== 12) throw new Error('the seal takes 12-byte nonces')
    if (additionalData.length >= 2 ** 29 || data.length >= 2 ** 29) throw new Error('the message is too long to seal here')
    // The block functions read the data as 32-bit words.
    const words = data.byteOffset % 4 === 0 ? data : data.slice()
    counter.set(nonce)
    counter.fill(0, 12, 15)
    counter[BLOCK - 1] = 1
    // E(K, J0) masks the tag; ctr32 leaves the counter at inc32(J0) for the data.
    unsafe.ctr32(schedule, false, counter, zero, tagMask)
    const sealed = new Uint8Array(data.length + BLOCK)
    const cipher = sealed.subarray(0, data.length)
    unsafe.ctr32(schedule, false, counter, words, cipher)
    lengthWords.setUint32(4, additionalData.length * 8, false)
    lengthWords.setUint32(12, data.length * 8, false)
    ghash.restart().update(additionalData).update(cipher).update(lengths)
    ghash.digestInto(tag)
    tagMask.forEach((mask, i) => {
      sealed[data.length + i] = (tag[i] ?? 0) ^ mask
    })
    return sealed
  })
}

Object.defineProperty(globalThis, '__SHELL_SEALER__', {
  value: Object.freeze(makeSealer),
  writable: false,
  configurable: false,
})
