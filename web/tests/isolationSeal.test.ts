// @vitest-environment node
// The isolation frame seals small bridge messages with its own AES-GCM; the native side opens them
// as standard AES-256-GCM, so every seal must equal web crypto's, byte for byte.
import { beforeAll, describe, expect, it } from 'vitest'

type SealNow = (nonce: Uint8Array, additionalData: Uint8Array, data: Uint8Array) => Uint8Array
type MakeSealer = (key: Uint8Array, expectedLength: number) => SealNow

function bytes(length: number, seed: number): Uint8Array<ArrayBuffer> {
  return Uint8Array.from({ length }, (_, i) => (i * 31 + seed * 7 + (i >> 8)) & 255)
}

type Bytes = Uint8Array<ArrayBuffer>

async function webCryptoSeal(key: Bytes, nonce: Bytes, additionalData: Bytes, data: Bytes) {
  const imported = await crypto.subtle.importKey('raw', key, { name: 'AES-GCM' }, false, ['encrypt'])
  return new Uint8Array(await crypto.subtle.encrypt({ name: 'AES-GCM', iv: nonce, additionalData }, imported, data))
}

describe('the isolation frame’s own seal', () => {
  let makeSealer: MakeSealer
  beforeAll(async () => {
    await import('../src/isolation/seal')
    makeSealer = (globalThis as unknown as { __SHELL_SEALER__: MakeSealer }).__SHELL_SEALER__
  })

  const key = bytes(32, 1)
  // Empty, partial, whole and several blocks of data and of additional data.
  const cases = [
    { data: 0, additional: 0 },
    { data: 1, additional: 25 },
    { data: 15, additional: 16 },
    { data: 16, additional: 17 },
    { data: 17, additional: 40 },
    { data: 100, additional: 31 },
    { data: 4096, additional: 33 },
  ]

  it.each(cases)('matches web crypto for $data bytes with $additional of additional data', async (c) => {
    const seal = makeSealer(key, 4096)
    for (let message = 0; message < 3; message++) {
      const nonce = bytes(12, message + c.data)
      const additional = bytes(c.additional, message)
      const data = bytes(c.data, message + 2)
      expect(seal(nonce, additional, data)).toEqual(await webCryptoSeal(key, nonce, additional, data))
    }
  })

  it('reads data that does not start on a word boundary and leaves it unchanged', async () => {
    const seal = makeSealer(key, 4096)
    const buffer = bytes(64, 9)
    const data = buffer.subarray(3, 50)
    const before = data.slice()
    const nonce = bytes(12, 4)
    const additional = bytes(20, 5)
    expect(seal(nonce, additional, data)).toEqual(await webCryptoSeal(key, nonce, additional, before))
    expect(data).toEqual(before)
  })

  it('refuses a nonce of another length', () => {
    expect(() => makeSealer(key, 4096)(bytes(16, 1), new Uint8Array(0), new Uint8Array(1))).toThrow(
      'the seal takes 12-byte nonces',
    )
  })
})
