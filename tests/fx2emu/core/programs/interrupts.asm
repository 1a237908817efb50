; Interrupt entry order and return: requests raised together are taken in
; their natural order, one instruction of the main program runs after every
; RETI and after a write to IE or IP, a high-priority request interrupts a
; low-priority handler, and a request of the running level waits for RETI.
; Each handler logs its mark and R7 (the main program's progress) from 0x40.
	.area	CODE (ABS)
	.org	0
	ljmp	main
	.org	0x03
	mov	a, #0xA0
	ljmp	ie0
	.org	0x0B
	mov	a, #0xB0
	ljmp	log
	.org	0x13
	mov	a, #0xC0
	ljmp	log
	.org	0x1B
	mov	a, #0xD0
	ljmp	tf1
	.org	0x40
main:	mov	sp, #0x70
	mov	r0, #0x40
	mov	r7, #0
	mov	tcon, #0x05		; both external requests edge-triggered
	setb	ie0
	setb	tf0
	setb	ie1
	setb	tf1
	mov	ie, #0x8F
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	mov	0x30, #1		; now the handlers raise more requests
	mov	ip, #0x08		; timer 1 high
	inc	r7
	setb	ie0
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	inc	r7
	clr	ea
	mov	0x31, tcon
	ljmp	halt
ie0:	mov	@r0, a
	inc	r0
	mov	@r0, 0x07
	inc	r0
	mov	a, 0x30
	jz	ie0done
	setb	tf1			; high: taken at once
	mov	@r0, #0xA1
	inc	r0
	setb	tf0			; low, like this handler: waits
	mov	@r0, #0xA2
	inc	r0
ie0done:
	reti
tf1:	mov	@r0, a
	inc	r0
	mov	@r0, 0x07
	inc	r0
	mov	a, 0x30
	jz	tf1done
	setb	ie1			; low: waits for both handlers
	mov	@r0, #0xD1
	inc	r0
tf1done:
	reti
log:	mov	@r0, a
	inc	r0
	mov	@r0, 0x07
	inc	r0
	reti
	.include "halt.inc"
