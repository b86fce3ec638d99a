// The about page's fixed content: the public web address of the build, the
// order of the help questions and the privacy policy in both languages.
import { id as idTexts, en as enTexts } from "../i18n/texts";

export const WEB_ADDRESS = "kovalin.example";

/** Help question numbers in the order they are shown. */
export const helpOrder = (share: boolean) => (share ? [1, 6, 7, 2, 3, 4, 5] : [1, 2, 3, 4, 5]);

/** "0123abcd 4567ef01 …": the identifier in runs of eight characters. */
export const groupEight = (id: string) => id.match(/.{1,8}/g)?.join(" ") ?? "";

export interface PolicySection {
  heading: string;
  body: string;
}

const policyId: PolicySection[] = [
  {
    heading: "Ringkasnya",
    body: "File berpindah langsung dan terenkripsi di antara perangkat yang Anda pasangkan, dan tidak disimpan di server. Server hanya memproses sedikit data teknis agar perangkat bisa saling menemukan, seperti dijelaskan di bawah.",
  },
  {
    heading: "Yang tersimpan di perangkat Anda",
    body: "Kunci identitas perangkat, perangkat tepercaya beserta kunci publiknya, pengaturan, riwayat transfer (nama, ukuran, jenis, perangkat lain, waktu, status) dan data sementara untuk melanjutkan transfer. Isi file tidak pernah masuk ke riwayat. Semuanya tetap di perangkat sampai Anda menghapusnya.",
  },
  {
    heading: "Yang diproses server signaling",
    body: "Selama tersambung, server menerima alamat IP, ID perangkat, kunci publik, nama, jenis dan sistem operasi perangkat, serta ID perangkat yang dipasangkan (untuk status online), dan meneruskan pesan sambungan yang berisi alamat jaringan. Data itu dipakai hanya selama perangkat tersambung; yang disimpan hanya daftar ID perangkat yang dipasangkan (kode acak) agar sambungan cepat pulih. Nama dan isi file tidak pernah sampai ke server.",
  },
  {
    heading: "Pemasangan",
    body: "Kode 6 digit berlaku 5 menit dan hanya sekali pakai. Percobaan dibatasi per alamat IP, dengan penghitung yang disimpan di memori sekitar satu menit. Rahasia di dalam kode QR tidak pernah dikirim ke server.",
  },
  {
    heading: "Relay TURN",
    body: `Bila jalur langsung tidak bisa dibuat, data terenkripsi diteruskan lewat relay dan aplikasi menampilkan "${idTexts.linkRelay}". Relay melihat kedua alamat IP dan jumlah data, tetapi tidak bisa membacanya dan tidak menyimpan apa pun. Relay bisa dimatikan di pengaturan.`,
  },
  {
    heading: "Jaringan lokal",
    body: `Aplikasi desktop mengumumkan nama, jenis, sistem operasi dan ID perangkat di jaringan lokal agar bisa ditemukan. Mematikan "${idTexts.visible}" menghentikannya.`,
  },
  {
    heading: "Berbagi lewat QR",
    body: "Selama QR ditampilkan, komputer ini menyajikan halaman web kecil di jaringan lokal yang bisa dibuka siapa pun yang punya alamatnya, sampai berbagi dihentikan. Halaman itu memakai HTTP biasa tanpa enkripsi ujung ke ujung seperti transfer antar aplikasi. Tidak ada yang lewat internet.",
  },
  {
    heading: "Versi web",
    body: "Di versi browser, file yang diterima disimpan di penyimpanan pribadi browser atau di folder yang Anda pilih. Halamannya disajikan server web yang bisa mencatat alamat IP dan permintaan halaman. Tidak ada iklan atau pelacak.",
  },
  {
    heading: "Menghapus data",
    body: "Riwayat dibersihkan dan perangkat dicabut aksesnya dari dalam aplikasi. Menghapus data situs di browser, atau folder data aplikasi desktop, menghapus sisanya.",
  },
  {
    heading: "Kontak",
    body: `${idTexts.developer}, ${WEB_ADDRESS}`,
  },
];

const policyEn: PolicySection[] = [
  {
    heading: "In short",
    body: "Files move directly and encrypted between the devices you have paired, and are not stored on a server. Servers process a little technical data so that devices can find each other, as described below.",
  },
  {
    heading: "Kept on your device",
    body: "The device identity key, the trusted devices and their public keys, the settings, the transfer history (name, size, type, other device, time, status) and temporary data for resuming. File contents never enter the history. All of it stays on the device until you delete it.",
  },
  {
    heading: "Processed by the signaling server",
    body: "While connected, the server receives the IP address, device ID, public key, device name, type and operating system, and the IDs of the paired devices (for online status), and passes on connection messages that hold network addresses. It uses them only while the device is connected and stores only the list of paired device IDs (random codes) so that connections recover quickly. File names and contents never reach it.",
  },
  {
    heading: "Pairing",
    body: "The 6-digit code lasts 5 minutes and works once. Attempts are limited per IP address, with the counter held in memory for about a minute. The secret inside the QR code never goes to the server.",
  },
  {
    heading: "TURN relay",
    body: `When no direct path can be made, encrypted data passes through a relay and the app shows "${enTexts.linkRelay}". The relay sees both IP addresses and the amount of data, cannot read it and stores nothing. The relay can be turned off in the settings.`,
  },
  {
    heading: "Local network",
    body: `The desktop app announces its device name, type, operating system and ID on the local network so that it can be found. Turning off "${enTexts.visible}" stops this.`,
  },
  {
    heading: "Sharing with a QR code",
    body: "While the QR is shown, the computer serves a small web page on the local network that anyone with the address can open until sharing stops. It uses plain HTTP without the end-to-end encryption of transfers between apps. Nothing goes over the internet.",
  },
  {
    heading: "Web version",
    body: "In the browser edition, received files sit in the browser's private storage or a folder you choose. The page is served by a web server that may log IP addresses and page requests. There are no ads or trackers.",
  },
  {
    heading: "Deleting data",
    body: "The history is cleared and devices are revoked inside the app. Clearing the browser's site data, or the desktop app's data folder, removes the rest.",
  },
  {
    heading: "Contact",
    body: `${enTexts.developer}, ${WEB_ADDRESS}`,
  },
];

export const privacyPolicy = (lang: string) => (lang === "en" ? policyEn : policyId);
