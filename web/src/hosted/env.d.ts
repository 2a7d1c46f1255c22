// Build-time settings of the hosted account and data service (Vite replaces them at build time).
interface ImportMetaEnv {
  readonly VITE_VELMO_SERVICE_URL?: string;
  readonly VITE_VELMO_SERVICE_KEY?: string;
}
