import { describe, expect, it, vi } from 'vitest'
import { createAppRouter } from '../src/router'

describe('route table', () => {
  it('has exactly the three pages, by path and name', () => {
    const table = createAppRouter()
      .getRoutes()
      .map((route) => [route.path, route.name])
    expect(table).toEqual([
      ['/', 'home'],
      ['/settings', 'settings'],
      ['/about', 'about'],
    ])
  })

  it.each(['/nowhere', '/settings/extra', '/index.html'])('matches nothing for %s', (path) => {
    const warn = vi.spyOn(console, 'warn').mockImplementation(() => undefined)
    expect(createAppRouter().resolve(path).matched).toHaveLength(0)
    expect(warn).toHaveBeenCalledWith(expect.stringContaining('No match found'))
    warn.mockRestore()
  })

  it('uses history-mode addresses at the root', () => {
    expect(createAppRouter().resolve({ name: 'about' }).href).toBe('/about')
  })
})
