import { installBrowserStandIns } from './support/browser'

installBrowserStandIns()
