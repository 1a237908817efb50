; Register banks through PSW, indirect access to the upper 128 bytes, and a
; stack that lives there. Banks are switched by byte writes to PSW: s51 keeps
; the old bank after SETB/CLR of RS0 or RS1, where the chip switches (the
; core's own test covers that).
	.area	CODE (ABS)
	.org	0
	mov	sp, #0xC0
	mov	r0, #0x10
	orl	psw, #0x08
	mov	r0, #0x11
	mov	r7, #0x17
	mov	psw, #0x18
	mov	r0, #0x31
	anl	psw, #0xF7
	mov	r0, #0x21
	mov	r1, #0x22
	xrl	psw, #0x10
	mov	0x40, 0x08
	mov	0x41, 0x10
	mov	0x42, 0x18
	; upper 128 bytes: only reachable indirectly
	mov	r0, #0x80
	mov	r2, #0x80
fill:	mov	a, r0
	cpl	a
	mov	@r0, a
	inc	r0
	djnz	r2, fill
	mov	r1, #0xFF
	mov	a, @r1
	mov	0x43, a
	mov	@r1, #0x5A
	inc	@r1
	dec	@r1
	dec	@r1
	mov	r1, #0x90
	mov	0x44, @r1
	mov	@r1, 0x44
	inc	@r1
	; the stack above 0xC0
	push	acc
	push	psw
	push	0x43
	mov	a, #0x77
	push	acc
	pop	b
	pop	0x45
	pop	psw
	pop	acc
	mov	0x46, sp
	ljmp	halt
	.include "halt.inc"
