// Writes one debug record when the page first paints, so that start-up can be timed from outside
// (exec to this line on standard output). Engines without paint timing write nothing.
import * as logger from './services/logger'

export function reportFirstPaint(): void {
  if (typeof PerformanceObserver === 'undefined') return
  if (!PerformanceObserver.supportedEntryTypes?.includes('paint')) return
  const observer = new PerformanceObserver((entries) => {
    if (!entries.getEntries().some((entry) => entry.name === 'first-contentful-paint')) return
    observer.disconnect()
    logger.debug('First paint').catch(() => {})
  })
  observer.observe({ type: 'paint', buffered: true })
}
