// The built-in configuration is one file shared with the native build. Only the keys the interface
// needs are imported by name, so the rest of the file stays out of the bundle.
import { installation, productName, version } from '../../app-config/config.json'

export interface InstallationConfig {
  /** Host of the live web service. */
  readonly liveHost: string
  /** Host of the staging web service. */
  readonly stagingHost: string
  /** Domain whose hosts edit links and API calls may target. */
  readonly serviceDomain: string
  /** Password of the encrypted vault that holds the API key. */
  readonly vaultPassword: string
}

export interface AppConfig {
  readonly productName: string
  readonly version: string
  readonly installation: InstallationConfig
}

export const appConfig: AppConfig = Object.freeze({
  productName,
  version,
  installation: Object.freeze({
    liveHost: installation.liveHost,
    stagingHost: installation.stagingHost,
    serviceDomain: installation.serviceDomain,
    vaultPassword: installation.vaultPassword,
  }),
})
