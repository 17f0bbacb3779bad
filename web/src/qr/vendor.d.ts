declare module 'qrcode-terminal/vendor/QRCode/index.js' {
  /** ISO/IEC 18004 model 2 encoder in 8-bit byte mode; a type number below 1 picks the version. */
  export default class QRCode {
    constructor(typeNumber: number, errorCorrectLevel: number);
    addData(data: string): void;
    make(): void;
    getModuleCount(): number;
    isDark(row: number, col: number): boolean;
  }
}
declare module 'qrcode-terminal/vendor/QRCode/QRErrorCorrectLevel.js' {
  const levels: { L: number; M: number; Q: number; H: number };
  export default levels;
}
