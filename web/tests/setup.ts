import { installBrowserStandIns } from './support/browser'
import { endOwnIntervalsWithEachTest } from './support/testTimers'

// Suites that need the runtime's own web platform (its form encoder and parser) run without a DOM.
if (typeof window !== 'undefined') installBrowserStandIns()
endOwnIntervalsWithEachTest()
