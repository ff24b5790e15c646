// Liveness probe of the stand-in itself.
export default function register(standin) {
  standin.route('GET', '/__health', () => ({ ok: true }));
}
